#include "app/ui_dispatcher.h"

#include <QCoreApplication>

#include <stdexcept>

namespace corvane::app {

UiDispatcher::UiDispatcher(QObject* ui_object)
    : m_ui_object(ui_object), m_ui_thread(ui_object->thread()) {}

void UiDispatcher::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    // Deleting a queued task destroys its promise, which wakes the worker waiting for it.
    QCoreApplication::removePostedEvents(m_ui_object, QEvent::MetaCall);
}

void UiDispatcher::throw_dropped() {
    throw std::runtime_error("런처 창이 닫혀 화면 작업을 마칠 수 없습니다.");
}

} // namespace corvane::app
