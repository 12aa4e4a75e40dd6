#pragma once

#include <memory>

#include "app/launcher_services.h"

namespace corvane::app {

// The servers, trusted roots and game mirror fixed by the build, the working directory for the
// injector, and the game-installation library.
std::shared_ptr<LauncherServices> built_in_services();

} // namespace corvane::app
