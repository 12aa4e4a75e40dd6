#include "content/notice.h"

#include <exception>
#include <utility>

#include "content/unicode_text.h"
#include "files/text_decoding.h"

namespace corvane::content {
namespace {

constexpr long notice_timeout_seconds = 5;
// A notice is a few paragraphs; a larger answer is a broken or hostile server, refused before
// it can take memory.
constexpr std::size_t notice_body_limit = 1024 * 1024;

std::string fetch_failed_text(std::string_view reason) {
    std::string text(notice_fetch_failed_prefix);
    text += reason.empty() ? std::string_view("알 수 없는 오류") : reason;
    return text;
}

} // namespace

std::string shorten_for_label(std::string text) {
    return files::shortened_utf8(std::move(text), notice_shown_bytes);
}

std::string fetch_notice(const net::HttpClient& client, std::string_view file_server_base) {
    try {
        const std::string url = std::string(file_server_base) + std::string(notice_path);
        const net::TextResponse response =
            client.get_text(url, net::Timeout::seconds(notice_timeout_seconds), notice_body_limit);
        if (response.status != 200) {
            return std::string(notice_load_failed_text);
        }
        return shorten_for_label(trim_white_space(response.text));
    } catch (const std::exception& error) {
        return fetch_failed_text(error.what());
    } catch (...) {
        return fetch_failed_text({});
    }
}

} // namespace corvane::content
