#include "app/notice_label.h"

#include <QPainter>
#include <QTextOption>

namespace corvane::app {

void NoticeLabel::paintEvent(QPaintEvent* /*event*/) {
    // QLabel's own word wrap never breaks inside a word; a plain text drawn with this option
    // does, and only where a line has no space left to break at.
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(QRectF(contentsRect()), text(), option);
}

} // namespace corvane::app
