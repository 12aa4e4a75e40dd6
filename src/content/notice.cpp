#include "content/notice.h"

#include <exception>

#include "content/unicode_text.h"

namespace corvane::content {
namespace {

constexpr long notice_timeout_seconds = 5;

std::string fetch_failed_text(std::string_view reason) {
    std::string text(notice_fetch_failed_prefix);
    text += reason.empty() ? std::string_view("알 수 없는 오류") : reason;
    return text;
}

} // namespace

std::string fetch_notice(const net::HttpClient& client, std::string_view file_server_base) {
    try {
        const std::string url = std::string(file_server_base) + std::string(notice_path);
        const net::TextResponse response =
            client.get_text(url, net::Timeout::seconds(notice_timeout_seconds));
        if (response.status != 200) {
            return std::string(notice_load_failed_text);
        }
        return trim_white_space(response.text);
    } catch (const std::exception& error) {
        return fetch_failed_text(error.what());
    } catch (...) {
        return fetch_failed_text({});
    }
}

} // namespace corvane::content
