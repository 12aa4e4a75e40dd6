#pragma once

#include <filesystem>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace corvane::content {

inline constexpr std::string_view mod_list_path = "/1/minecraft/modserver/mods.txt";
inline constexpr std::string_view mod_check_status_text = "원격 서버 모드 파일 동기화 체크 중...";
inline constexpr std::string_view mod_download_status_prefix = "신규 필수 모드 다운로드 중: ";
inline constexpr std::string_view mod_list_failed_prefix = "모드 리스트 동기화 실패 무시 처리: ";
inline constexpr std::string_view mod_list_bad_status_text = "원격 모드 체크 파일 응답 실패";

using StatusCallback = std::function<void(const std::string&)>;

// Brings `mc_dir`/mods up to the file server's mod list: every listed mod whose name is
// missing there is downloaded, nothing present is replaced or removed. Failures of the list
// or of one mod become console lines on `console` and the run goes on; a mods folder that
// cannot be made, or an exception from `update_status`, reaches the caller.
void download_mods(const net::HttpClient& client, std::string_view file_server_base,
                   const std::filesystem::path& mc_dir, const StatusCallback& update_status,
                   std::ostream& console = std::cout);

} // namespace corvane::content
