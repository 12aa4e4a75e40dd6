#pragma once

#include <string>

namespace corvane::launch {

// What the launch worker may do to the window. Every call blocks the worker until the window
// has done it (a modal box: until the player has closed it), so the screen always shows the
// step that is running.
class LaunchFeedback {
public:
    virtual ~LaunchFeedback() = default;

    virtual void update_status(const std::string& text) = 0;
    virtual void update_progress(int value) = 0;
    virtual void set_max_progress(int value) = 0;
    // Fills the bar directly, whatever the maximum.
    virtual void set_progress_full() = 0;
    // The RAM choice as the window holds it now.
    virtual std::string read_ram_choice() = 0;
    virtual void show_error(const std::string& title, const std::string& text) = 0;
    // The end step: clears the busy flag and gives the launch button its idle look.
    virtual void end_launch() = 0;
};

} // namespace corvane::launch
