#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace corvane::content {

inline constexpr std::string_view notice_path = "/1/minecraft/modserver/update.txt";
inline constexpr std::string_view notice_load_failed_text = "공지사항 로드 실패";
inline constexpr std::string_view notice_fetch_failed_prefix =
    "공지사항을 동기화할 수 없습니다.\n오류내용: ";

// Longest notice shown, in bytes of UTF-8: far more than the panel shows, and short enough
// that the label lays it out at once (a word-wrapped label measures its whole text).
inline constexpr std::size_t notice_shown_bytes = 16 * 1024;

// `text` when it is at most notice_shown_bytes long, otherwise its start cut at a code point
// boundary within that length and followed by "…".
std::string shorten_for_label(std::string text);

// Fetches the community notice from the file server and returns the text for the home page's
// notice label: the notice trimmed of white space at both ends and shortened for the label,
// or the Korean failure text.
// Blocks for the request (5-second time-out for connecting and for each wait); never throws,
// so it can be the whole body of a worker thread.
std::string fetch_notice(const net::HttpClient& client, std::string_view file_server_base);

} // namespace corvane::content
