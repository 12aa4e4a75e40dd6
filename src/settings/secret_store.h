#pragma once

#include <optional>
#include <string>

namespace corvane::settings {

// The launcher's one entry in a credential store: the remembered e-mail and its password.
// Every operation throws std::runtime_error with a description when the store cannot be reached
// or refuses; a description never contains the password.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Replaces any earlier launcher entry, whatever e-mail it was saved for.
    virtual void save(const std::string& email, const std::string& password) = 0;
    // The password when the launcher entry exists and belongs to this e-mail, else nothing.
    virtual std::optional<std::string> lookup(const std::string& email) = 0;
    // Removing an entry that does not exist is no failure.
    virtual void remove() = 0;
};

// Keeps the entry in memory, for tests of the parts that use a store.
class InMemorySecretStore : public SecretStore {
public:
    struct Entry {
        std::string email;
        std::string password;
    };

    void save(const std::string& email, const std::string& password) override;
    std::optional<std::string> lookup(const std::string& email) override;
    void remove() override;

    const std::optional<Entry>& entry() const { return m_entry; }
    // While set, every operation fails with this description.
    void set_failure(std::optional<std::string> description) { m_failure = std::move(description); }

private:
    void throw_if_failing() const;

    std::optional<Entry> m_entry;
    std::optional<std::string> m_failure;
};

} // namespace corvane::settings
