#pragma once

#include <string>
#include <string_view>

#include "net/http_client.h"

namespace corvane::content {

inline constexpr std::string_view notice_path = "/1/minecraft/modserver/update.txt";
inline constexpr std::string_view notice_load_failed_text = "공지사항 로드 실패";
inline constexpr std::string_view notice_fetch_failed_prefix =
    "공지사항을 동기화할 수 없습니다.\n오류내용: ";

// Fetches the community notice from the file server and returns the text for the home page's
// notice label: the notice trimmed of white space at both ends, or the Korean failure text.
// Blocks for the request (5-second time-out for connecting and for each wait); never throws,
// so it can be the whole body of a worker thread.
std::string fetch_notice(const net::HttpClient& client, std::string_view file_server_base);

} // namespace corvane::content
