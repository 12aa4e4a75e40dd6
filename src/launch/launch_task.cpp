#include "launch/launch_task.h"

#include <exception>

namespace corvane::launch {

namespace {

void report_failure(LaunchFeedback& feedback, const std::string& message) {
    feedback.update_status(error_status_prefix + message);
    feedback.show_error(error_box_title, message);
}

} // namespace

void run_launch(const net::HttpClient& client, const LaunchSettings& settings,
                LaunchFeedback& feedback, const std::string& username, const std::string& password,
                const AfterSignIn& after_sign_in) {
    // The injector, the sign-in, the mod list and each missing mod are asked one after
    // another, mostly of one server: each may go over the connection of the one before.
    const net::ConnectionReuse reuse;
    try {
        const auto injector_path =
            ensure_injector(client, settings.file_server_base, settings.working_dir, feedback);
        const SignInResult sign_in =
            authenticate(client, settings.auth_server_base, username, password, feedback);
        if (after_sign_in)
            after_sign_in(sign_in, injector_path);
    } catch (const std::exception& error) {
        try {
            report_failure(feedback, error.what());
        } catch (...) {
            // The end step below must run even when the window cannot show the report.
        }
    } catch (...) {
        try {
            report_failure(feedback, "알 수 없는 오류가 발생했습니다.");
        } catch (...) {
        }
    }
    try {
        feedback.end_launch();
    } catch (...) {
        // Nothing is left to report to once the window is gone.
    }
}

} // namespace corvane::launch
