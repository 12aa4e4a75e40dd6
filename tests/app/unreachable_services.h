#pragma once

#include <memory>

#include "app/launcher_services.h"

// Services for a window that needs no server: every request fails at once (nothing listens on
// port 9 of the loopback address).
inline std::shared_ptr<corvane::app::LauncherServices> unreachable_services() {
    auto services = std::make_shared<corvane::app::LauncherServices>();
    services->file_server_base = "https://127.0.0.1:9";
    services->auth_server_base = "https://127.0.0.1:9";
    services->working_dir = std::filesystem::temp_directory_path();
    return services;
}
