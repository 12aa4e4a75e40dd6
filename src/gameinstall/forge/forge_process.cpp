/*
 * Runs an installation's external tools and shortens their output to its tail. run_captured passes
 * its limits and stop flag to the platform layer and turns a failed start into GameInstallError,
 * while last_lines works on text alone, so it can be applied to whatever a run left behind.
 */
#include "gameinstall/forge/forge_process.h"

#include <system_error>

#include "files/failure_text.h"
#include "files/text_decoding.h"
#include "gameinstall/install_error.h"

namespace corvane::gameinstall {

namespace {

[[noreturn]] void cannot_start(const std::string& program, const std::string& why) {
    throw GameInstallError("설치 작업 프로그램을 시작하지 못했습니다: " + program + " (" + why +
                           ")");
}

} // namespace

platform::CapturedRun run_captured(const std::vector<std::string>& command, std::size_t keep_bytes,
                                   std::chrono::milliseconds quiet_limit,
                                   const std::atomic<bool>* stop) {
    // command[0] is read in the handler below, so an empty command has to be turned away first.
    if (command.empty())
        cannot_start("", "빈 명령");
    try {
        return platform::run_captured(command, keep_bytes, quiet_limit, stop);
    } catch (const std::system_error& error) {
        cannot_start(command[0], files::system_error_words(error.code()));
    }
}

std::string last_lines(const std::string& text, std::size_t count) {
    std::string clean;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // The CR of a CR LF pair is dropped because its LF follows; a lone CR becomes a line
            // end itself.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            clean.push_back('\n');
        } else {
            clean.push_back(text[i]);
        }
    }
    // Trailing line ends would otherwise count as empty last lines.
    while (!clean.empty() && clean.back() == '\n')
        clean.pop_back();
    std::size_t start = clean.size();
    for (std::size_t lines = 0; lines < count && start > 0;) {
        // Searching from start - 1 steps over the newline found before. For "a\nb\nc" and count 2,
        // start goes 5, 3, 1, and then to 2, giving "b\nc".
        const std::size_t newline = clean.rfind('\n', start - 1);
        if (newline == std::string::npos) {
            start = 0;
            break;
        }
        start = newline;
        if (++lines == count)
            ++start;
    }
    // The cut may fall inside a multi-byte character; that one becomes U+FFFD.
    return files::sanitize_utf8(std::string_view(clean).substr(start));
}

} // namespace corvane::gameinstall
