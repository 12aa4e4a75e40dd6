#include "app/built_in_services.h"

#include <corvane/build_config.h>

#include "launch/installation_library.h"
#include "platform/environment.h"

namespace corvane::app {

std::shared_ptr<LauncherServices> built_in_services() {
    net::ClientOptions options;
    options.ca_bundle = build_config::ca_bundle;
    auto services = std::make_shared<LauncherServices>();
    services->http = net::HttpClient(options);
    services->file_server_base = build_config::file_server_base;
    services->auth_server_base = build_config::auth_server_base;
    // Empty when the folder the launcher was started from is gone; the launch then says so.
    services->working_dir = platform::working_folder().value_or(std::filesystem::path());
    services->game_library =
        std::make_shared<launch::InstallationLibrary>(options, build_config::game_mirror);
    return services;
}

} // namespace corvane::app
