#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace corvane::app {

// Lets a worker thread run a piece of UI work on the UI thread and wait until it has been done,
// getting its value back. Tasks run in the order they were posted, between the UI thread's other
// events; called on the UI thread itself, a task runs at once. Workers hold it by shared_ptr, so
// it outlives the window: once the window has closed it, every dispatch fails at once instead of
// waiting for a UI that is gone.
class UiDispatcher {
public:
    // `ui_object` lives on the UI thread; tasks are posted to it until close(). Constructed on
    // the UI thread.
    explicit UiDispatcher(QObject* ui_object);

    bool on_ui_thread() const { return QThread::currentThread() == m_ui_thread; }

    // Called by the window as it goes away, on the UI thread: drops the tasks still waiting and
    // refuses new ones, so no worker waits for them.
    void close();
    // Whether close() has been called: the window is gone.
    bool closed() const;

    // Runs `task` on the UI thread and returns its result; an exception thrown by the task is
    // thrown here. Throws std::runtime_error when the UI thread drops the task, as it does when
    // the window goes away before the task ran.
    template <typename Task> std::invoke_result_t<Task&> run(Task task) {
        using Result = std::invoke_result_t<Task&>;
        if (on_ui_thread()) {
            return task();
        }
        auto promise = std::make_shared<std::promise<Result>>();
        std::future<Result> future = promise->get_future();
        {
            // Posting under the lock means close() either sees this task in the queue and drops
            // it, or this call sees the dispatcher closed.
            std::lock_guard lock(*m_mutex);
            if (m_closed) {
                throw_dropped();
            }
            const bool posted = QMetaObject::invokeMethod(
                m_ui_object,
                [promise, task = std::move(task)]() mutable {
                    try {
                        if constexpr (std::is_void_v<Result>) {
                            task();
                            promise->set_value();
                        } else {
                            promise->set_value(task());
                        }
                    } catch (...) {
                        promise->set_exception(std::current_exception());
                    }
                },
                Qt::QueuedConnection);
            if (!posted) {
                throw_dropped();
            }
        }
        try {
            return future.get();
        } catch (const std::future_error&) {
            throw_dropped();
        }
    }

private:
    [[noreturn]] static void throw_dropped();

    QObject* m_ui_object;
    QThread* m_ui_thread;
    // Shared with the filter that takes it before each queued call is delivered (see the
    // constructor).
    std::shared_ptr<std::mutex> m_mutex;
    bool m_closed = false;
};

} // namespace corvane::app
