#include "app/window_launch_feedback.h"

#include "app/launcher_app.h"

#include <QMessageBox>

namespace corvane::app {

WindowLaunchFeedback::WindowLaunchFeedback(LauncherApp* window,
                                           std::shared_ptr<UiDispatcher> dispatcher)
    : m_window(window), m_dispatcher(std::move(dispatcher)) {}

void WindowLaunchFeedback::update_status(const std::string& text) {
    const QString status = QString::fromStdString(text);
    m_dispatcher->run([this, status] { m_window->update_status(status); });
}

void WindowLaunchFeedback::update_progress(int value) {
    m_dispatcher->run([this, value] { m_window->update_progress(value); });
}

void WindowLaunchFeedback::set_max_progress(int value) {
    m_dispatcher->run([this, value] { m_window->set_max_progress(value); });
}

void WindowLaunchFeedback::set_progress_full() {
    m_dispatcher->run([this] { m_window->set_progress_full(); });
}

std::string WindowLaunchFeedback::read_ram_choice() {
    return m_dispatcher->run([this] { return m_window->ram_var().toStdString(); });
}

namespace {

// Characters of a message that the error box shows. A server may send a message of hundreds of
// KiB; a box that laid out all of it would take seconds and stand taller than any screen, its
// button out of reach. The status line keeps the whole message.
constexpr qsizetype box_text_limit = 2000;

QString box_text_of(const std::string& text) {
    QString shown = QString::fromStdString(text);
    if (shown.size() <= box_text_limit)
        return shown;
    qsizetype end = box_text_limit;
    if (shown.at(end - 1).isHighSurrogate())
        --end;
    shown.truncate(end);
    return shown + QStringLiteral("…\n\n(메시지가 길어 앞부분만 보여 드립니다.)");
}

} // namespace

void WindowLaunchFeedback::show_error(const std::string& title, const std::string& text) {
    const QString box_title = QString::fromStdString(title);
    const QString box_text = box_text_of(text);
    m_dispatcher->run([this, box_title, box_text] {
        QMessageBox box(QMessageBox::Critical, box_title, box_text, QMessageBox::Ok, m_window);
        // A server's message is shown as it is, never read as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
}

void WindowLaunchFeedback::end_launch() {
    m_dispatcher->run([this] {
        m_window->is_launching = false;
        m_window->set_launch_look(LauncherApp::LaunchLook::Idle);
    });
}

} // namespace corvane::app
