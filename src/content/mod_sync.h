#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"

namespace corvane::content {

inline constexpr std::string_view mod_list_path = "/1/minecraft/modserver/mods.txt";
inline constexpr std::string_view mod_check_status_text = "원격 서버 모드 파일 동기화 체크 중...";
inline constexpr std::string_view mod_download_status_prefix = "신규 필수 모드 다운로드 중: ";
inline constexpr std::string_view mod_list_failed_prefix = "모드 리스트 동기화 실패 무시 처리: ";
inline constexpr std::string_view mod_list_bad_status_text = "원격 모드 체크 파일 응답 실패";

using StatusCallback = std::function<void(const std::string&)>;

// The mod list asked for ahead, from the press on, so that the mod check finds it at hand
// instead of waiting a round trip after the installation. download_mods takes its answer, or
// its failure, in its own turn, as if it had asked then: what the player reads and the console
// lines do not change.
class ModListAhead {
public:
    ModListAhead(const net::HttpClient& client, std::string_view file_server_base);
    // Stops the request if it still runs, and waits for its end.
    ~ModListAhead();
    ModListAhead(const ModListAhead&) = delete;
    ModListAhead& operator=(const ModListAhead&) = delete;

    // The list's URLs; throws what its fetch failed with. Once only.
    std::vector<std::string> take();

private:
    std::stop_source m_stop;
    std::future<std::vector<std::string>> m_list;
};

// Brings `mc_dir`/mods up to the file server's mod list: every listed mod whose name is
// missing there is downloaded, nothing present is replaced or removed. Failures of the list
// or of one mod become console lines on `console` and the run goes on; a mods folder that
// cannot be made, or an exception from `update_status`, reaches the caller.
// `ahead`, when given, is the list asked for earlier from the same server.
void download_mods(const net::HttpClient& client, std::string_view file_server_base,
                   const std::filesystem::path& mc_dir, const StatusCallback& update_status,
                   std::ostream& console = std::cout, ModListAhead* ahead = nullptr);

} // namespace corvane::content
