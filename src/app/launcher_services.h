#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "launch/game_library.h"
#include "net/http_client.h"

namespace corvane::app {

// What the window's workers talk to: fixed by the build for the real program, local servers and
// folders in tests. Shared with the workers, so it outlives the window.
struct LauncherServices {
    net::HttpClient http;
    std::string file_server_base;
    std::string auth_server_base;
    // Where authlib-injector.jar is kept: the directory the launcher was started from.
    std::filesystem::path working_dir;
    std::shared_ptr<launch::GameLibrary> game_library;
};

} // namespace corvane::app
