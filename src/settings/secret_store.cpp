#include "settings/secret_store.h"

#include <stdexcept>

namespace corvane::settings {

void InMemorySecretStore::save(const std::string& email, const std::string& password) {
    throw_if_failing();
    m_entry = Entry{email, password};
}

std::optional<std::string> InMemorySecretStore::lookup(const std::string& email) {
    throw_if_failing();
    if (!m_entry || m_entry->email != email) {
        return std::nullopt;
    }
    return m_entry->password;
}

void InMemorySecretStore::remove() {
    throw_if_failing();
    m_entry.reset();
}

void InMemorySecretStore::throw_if_failing() const {
    if (m_failure) {
        throw std::runtime_error(*m_failure);
    }
}

} // namespace corvane::settings
