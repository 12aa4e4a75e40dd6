#include "settings/system_secret_store.h"
#include "settings/windows_credential_store.h"

namespace corvane::settings {

std::unique_ptr<SecretStore> make_system_secret_store() {
    return std::make_unique<WindowsCredentialStore>();
}

} // namespace corvane::settings
