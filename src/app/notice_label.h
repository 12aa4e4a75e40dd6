#pragma once

#include <QLabel>

namespace corvane::app {

// The notice's label. It wraps at spaces like any label, and also breaks a word longer than its
// width (a URL, a row of symbols) instead of cutting it off at the panel's edge. Its text stays
// exactly the notice's text.
class NoticeLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace corvane::app
