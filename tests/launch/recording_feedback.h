#pragma once

#include <string>
#include <vector>

#include "launch/launch_feedback.h"

namespace corvane::testing {

// A feedback that writes down what the launch showed, in order, as "kind:text" lines.
class RecordingFeedback : public launch::LaunchFeedback {
public:
    std::vector<std::string> events;
    std::vector<std::string> statuses;
    std::string ram_choice = "4 GB";
    bool fail_on_error_box = false;

    void update_status(const std::string& text) override {
        statuses.push_back(text);
        events.push_back("status:" + text);
    }
    void update_progress(int value) override {
        events.push_back("progress:" + std::to_string(value));
    }
    void set_max_progress(int value) override { events.push_back("max:" + std::to_string(value)); }
    void set_progress_full() override { events.push_back("full"); }
    std::string read_ram_choice() override { return ram_choice; }
    void show_error(const std::string& title, const std::string& text) override {
        events.push_back("error:" + title + "|" + text);
        if (fail_on_error_box)
            throw std::runtime_error("the window is gone");
    }
    void end_launch() override { events.push_back("end"); }
};

} // namespace corvane::testing
