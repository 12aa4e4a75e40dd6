#pragma once

#include <memory>

#include "app/ui_dispatcher.h"
#include "launch/launch_feedback.h"

namespace corvane::app {

class LauncherApp;

// The launch worker's way to the window: every call is carried out on the UI thread and waits
// for it. The window is touched only inside dispatched tasks, which never run once it is gone.
class WindowLaunchFeedback : public launch::LaunchFeedback {
public:
    WindowLaunchFeedback(LauncherApp* window, std::shared_ptr<UiDispatcher> dispatcher);

    void update_status(const std::string& text) override;
    void update_progress(int value) override;
    void set_max_progress(int value) override;
    void set_progress_full() override;
    std::string read_ram_choice() override;
    void show_error(const std::string& title, const std::string& text) override;
    void end_launch() override;

private:
    LauncherApp* m_window;
    std::shared_ptr<UiDispatcher> m_dispatcher;
};

} // namespace corvane::app
