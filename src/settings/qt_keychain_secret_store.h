#pragma once

#include "settings/secret_store.h"

#include <chrono>
#include <string>

namespace corvane::settings {

// The operating system's credential store through QtKeychain (Credential Manager, Keychain,
// Secret Service). The launcher keeps one item under a fixed service name and key; its secret is
// the JSON object {"email": ..., "password": ...}, so a save for another e-mail replaces the one
// entry instead of adding a second. Needs a QCoreApplication and must be used on its thread.
//
// Each call waits for the store in a local event loop that handles no user input, and gives up
// after `timeout`: a store that never answers (no Secret Service, an unanswered unlock prompt)
// must not freeze the window. The plain-text fallback of QtKeychain is never enabled.
class QtKeychainSecretStore : public SecretStore {
public:
    static constexpr const char* default_service = "Corvane Minecraft Launcher";
    static constexpr const char* entry_key = "login";

    explicit QtKeychainSecretStore(std::string service = default_service,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

    void save(const std::string& email, const std::string& password) override;
    std::optional<std::string> lookup(const std::string& email) override;
    void remove() override;

private:
    std::string m_service;
    std::chrono::milliseconds m_timeout;
};

} // namespace corvane::settings
