#include "app/ui_dispatcher.h"

#include <QCoreApplication>
#include <QEvent>

#include <stdexcept>

namespace corvane::app {

namespace {

// Takes the dispatcher's lock as each queued call reaches the UI object. Tasks are posted under
// that lock, so this orders the UI thread after the poster in a way the thread sanitizer can
// see; the ordering Qt's event queue gives is hidden from it inside uninstrumented Qt.
class PostedUnderLock : public QObject {
public:
    PostedUnderLock(QObject* ui_object, std::shared_ptr<std::mutex> mutex)
        : QObject(ui_object), m_mutex(std::move(mutex)) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) {
            std::lock_guard lock(*m_mutex);
        }
        return false;
    }

private:
    std::shared_ptr<std::mutex> m_mutex;
};

} // namespace

UiDispatcher::UiDispatcher(QObject* ui_object)
    : m_ui_object(ui_object), m_ui_thread(ui_object->thread()),
      m_mutex(std::make_shared<std::mutex>()) {
    ui_object->installEventFilter(new PostedUnderLock(ui_object, m_mutex));
}

void UiDispatcher::close() {
    std::lock_guard lock(*m_mutex);
    m_closed = true;
    // Deleting a queued task destroys its promise, which wakes the worker waiting for it.
    QCoreApplication::removePostedEvents(m_ui_object, QEvent::MetaCall);
}

bool UiDispatcher::closed() const {
    std::lock_guard lock(*m_mutex);
    return m_closed;
}

void UiDispatcher::throw_dropped() {
    throw std::runtime_error("런처 창이 닫혀 화면 작업을 마칠 수 없습니다.");
}

} // namespace corvane::app
