#pragma once

#include "settings/secret_store.h"

#include <memory>

namespace corvane::settings {

// The operating system's per-user credential store, holding the launcher's one entry under the
// launcher's service name: the Credential Manager on Windows, QtKeychain (Keychain, Secret
// Service) elsewhere. On the latter, it must be used on the thread of the QCoreApplication.
std::unique_ptr<SecretStore> make_system_secret_store();

} // namespace corvane::settings
