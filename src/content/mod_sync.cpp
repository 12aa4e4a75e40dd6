#include "content/mod_sync.h"

#include <exception>
#include <stdexcept>
#include <system_error>

#include "content/mod_list.h"
#include "files/partial_file.h"
#include "net/arrival_report.h"
#include "net/url.h"

namespace corvane::content {
namespace {

constexpr long mod_list_timeout_seconds = 10;
// One URL per line: 4 MiB hold tens of thousands of mods, far past any real list.
constexpr std::size_t mod_list_body_limit = 4 * 1024 * 1024;
constexpr long mod_file_timeout_seconds = 15;
constexpr std::string_view mod_failed_prefix = "지정 모드 (";
constexpr std::string_view mod_failed_infix = ") 다운로드 예외 발생: ";

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::filesystem::path make_mods_dir(const std::filesystem::path& mc_dir) {
    const std::filesystem::path mods_dir = mc_dir / "mods";
    std::error_code error;
    std::filesystem::create_directories(mods_dir, error);
    if (error) {
        throw std::runtime_error("모드 폴더를 만들 수 없습니다 (" + files::path_text(mods_dir) +
                                 "): " + files::describe_file_error(error));
    }
    return mods_dir;
}

std::vector<std::string> fetch_mod_list(const net::HttpClient& client,
                                        std::string_view file_server_base,
                                        std::stop_token stop = {}) {
    const std::string txt_url = std::string(file_server_base) + std::string(mod_list_path);
    const net::TextResponse response =
        client.get_text(txt_url, net::Timeout::seconds(mod_list_timeout_seconds),
                        mod_list_body_limit, std::move(stop));
    if (response.status != 200) {
        throw std::runtime_error(std::string(mod_list_bad_status_text));
    }
    return parse_mod_list(response.text);
}

bool has_nul(std::string_view filename) {
    return filename.find('\0') != std::string_view::npos;
}

// Anything already under the name counts, whatever it holds; a name that cannot be examined
// counts as absent so that the download reports why.
bool is_present(const std::filesystem::path& target_path, std::string_view filename) {
    if (has_nul(filename)) {
        return false; // the system call would see a shorter name and answer for another file
    }
    std::error_code error;
    return std::filesystem::exists(target_path, error) && !error;
}

void download_mod(const net::HttpClient& client, const std::string& url,
                  const std::filesystem::path& target_path, std::string_view filename,
                  net::ArrivalReport& arrival) {
    if (has_nul(filename)) {
        throw std::runtime_error("파일 이름에 쓸 수 없는 문자(NUL)가 들어 있습니다");
    }
    if (!net::is_https_url(url)) {
        throw std::runtime_error("https 주소가 아니어서 받지 않습니다: " + url);
    }
    // A listed URL may hold spaces or Korean letters as they are; escapes already present stay.
    // Any status other than 200 leaves no file behind and is skipped without a word.
    client.download_to_file(net::encode_url(url), target_path,
                            net::Timeout::seconds(mod_file_timeout_seconds),
                            [&arrival](const char*, std::size_t size) {
                                arrival.add(size);
                                arrival.tell_if_due();
                            });
}

} // namespace

ModListAhead::ModListAhead(const net::HttpClient& client, std::string_view file_server_base)
    : m_list(std::async(std::launch::async,
                        [&client, base = std::string(file_server_base), stop = m_stop.get_token()] {
                            return fetch_mod_list(client, base, stop);
                        })) {}

ModListAhead::~ModListAhead() {
    m_stop.request_stop();
    if (m_list.valid())
        m_list.wait();
}

std::vector<std::string> ModListAhead::take() {
    return m_list.get();
}

void download_mods(const net::HttpClient& client, std::string_view file_server_base,
                   const std::filesystem::path& mc_dir, const StatusCallback& update_status,
                   std::ostream& console, ModListAhead* ahead) {
    const auto report_status = [&](const std::string& text) {
        if (update_status) {
            update_status(text);
        }
    };

    const std::filesystem::path mods_dir = make_mods_dir(mc_dir);
    files::sweep_partial_files(mods_dir, files::SweepDepth::this_folder);
    report_status(std::string(mod_check_status_text));

    std::vector<std::string> mod_urls;
    try {
        mod_urls = ahead ? ahead->take() : fetch_mod_list(client, file_server_base);
    } catch (const std::exception& error) {
        console << mod_list_failed_prefix << error.what() << std::endl;
        return;
    }

    for (const std::string& url : mod_urls) {
        const std::optional<std::string> filename = mod_file_name(url);
        if (!filename) {
            continue;
        }
        const std::filesystem::path target_path = mods_dir / path_from_utf8(*filename);
        if (is_present(target_path, *filename)) {
            continue;
        }
        const std::string text = std::string(mod_download_status_prefix) + *filename;
        report_status(text);
        // A status that cannot be shown ends the run, as it does outside the transfer.
        std::exception_ptr status_failure;
        net::ArrivalReport arrival([&](std::uint64_t bytes) {
            try {
                report_status(net::arriving_text(text, bytes));
            } catch (...) {
                status_failure = std::current_exception();
                throw;
            }
        });
        try {
            download_mod(client, url, target_path, *filename, arrival);
        } catch (const std::exception& error) {
            if (status_failure)
                std::rethrow_exception(status_failure);
            console << mod_failed_prefix << *filename << mod_failed_infix << error.what()
                    << std::endl;
        }
    }
}

} // namespace corvane::content
