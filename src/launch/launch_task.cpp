#include "launch/launch_task.h"

#include <exception>
#include <filesystem>
#include <new>

#include "files/failure_text.h"
#include "files/partial_file.h"

namespace corvane::launch {

namespace {

// What the player reads for a failure: the launcher's own messages as they are; the standard
// library's, which are English, as the Korean sentence for their class.
std::string failure_text(const std::exception& error) {
    if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return "파일 작업에 실패했습니다: " + files::path_text(file->path1()) + " (" +
               files::describe_file_error(file->code()) + ")";
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return "메모리가 부족합니다. 다른 프로그램을 닫고 다시 시도해 주세요";
    return error.what();
}

void report_failure(LaunchFeedback& feedback, const std::string& message) {
    feedback.update_status(error_status_prefix + message);
    feedback.show_error(error_box_title, message);
}

} // namespace

void run_launch(const net::HttpClient& client, const LaunchSettings& settings,
                LaunchFeedback& feedback, const std::string& username, const std::string& password,
                const AfterSignIn& after_sign_in, const EndSideWork& end_side_work) {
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
            report_failure(feedback, failure_text(error));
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
        if (end_side_work)
            end_side_work();
    } catch (...) {
        // Side work ends on its own terms; the end step comes all the same.
    }
    try {
        feedback.end_launch();
    } catch (...) {
        // Nothing is left to report to once the window is gone.
    }
}

} // namespace corvane::launch
