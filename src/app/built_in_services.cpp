#include "app/built_in_services.h"

#include <corvane/build_config.h>

#include "launch/installation_library.h"

namespace corvane::app {

std::shared_ptr<LauncherServices> built_in_services() {
    net::ClientOptions options;
    options.ca_bundle = build_config::ca_bundle;
    auto services = std::make_shared<LauncherServices>();
    services->http = net::HttpClient(options);
    services->file_server_base = build_config::file_server_base;
    services->auth_server_base = build_config::auth_server_base;
    services->working_dir = std::filesystem::current_path();
    services->game_library =
        std::make_shared<launch::InstallationLibrary>(options, build_config::game_mirror);
    return services;
}

} // namespace corvane::app
