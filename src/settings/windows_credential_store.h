#pragma once

#include "settings/secret_store.h"

#include <cstddef>
#include <string>

namespace corvane::settings {

// The launcher's entry in the Windows Credential Manager: one generic credential whose target
// name is the launcher's service name, whose user name is the e-mail and whose secret is the
// password's UTF-8 bytes. Writing it again replaces it, so there is never a second entry. The
// calls are local and answer at once, so they need no time-out.
class WindowsCredentialStore : public SecretStore {
public:
    static constexpr const char* default_service = "Corvane Minecraft Launcher";
    // The Credential Manager's own limits (CRED_MAX_CREDENTIAL_BLOB_SIZE,
    // CRED_MAX_USERNAME_LENGTH).
    static constexpr std::size_t max_password_bytes = 5 * 512;
    static constexpr std::size_t max_email_units = 513;

    explicit WindowsCredentialStore(std::string service = default_service);

    void save(const std::string& email, const std::string& password) override;
    std::optional<std::string> lookup(const std::string& email) override;
    void remove() override;

private:
    std::wstring m_target;
};

} // namespace corvane::settings
