#include "settings/windows_credential_store.h"
#include "platform/windows_text.h"

#include <windows.h>

#include <wincred.h>

#include <memory>
#include <stdexcept>

namespace corvane::settings {

namespace {

const char* const store_failure = "자격 증명 저장소 오류";

std::wstring wide(const std::string& text) {
    try {
        return platform::utf16_from_utf8(text);
    } catch (const std::invalid_argument&) {
        throw std::runtime_error(std::string(store_failure) + ": 올바른 UTF-8 텍스트가 아닙니다");
    }
}

std::string utf8(const wchar_t* text) {
    return text ? platform::utf8_from_utf16(text) : std::string();
}

// The system's own wording of the error, with its number for a search.
[[noreturn]] void throw_system_error(DWORD code) {
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = length > 0 ? utf8(message) : std::string();
    LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    std::string description =
        std::string(store_failure) + " (Windows 오류 " + std::to_string(code) + ")";
    if (!text.empty())
        description += ": " + text;
    throw std::runtime_error(description);
}

struct CredentialDeleter {
    void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

} // namespace

WindowsCredentialStore::WindowsCredentialStore(std::string service) : m_target(wide(service)) {}

void WindowsCredentialStore::save(const std::string& email, const std::string& password) {
    if (password.size() > max_password_bytes)
        throw std::runtime_error(std::string(store_failure) + ": 비밀번호가 너무 깁니다 (최대 " +
                                 std::to_string(max_password_bytes) + "바이트)");
    std::wstring user = wide(email);
    if (user.size() > max_email_units)
        throw std::runtime_error(std::string(store_failure) + ": 이메일이 너무 깁니다 (최대 " +
                                 std::to_string(max_email_units) + "자)");

    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = m_target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(password.size());
    credential.CredentialBlob =
        password.empty() ? nullptr : reinterpret_cast<LPBYTE>(const_cast<char*>(password.data()));
    // Kept for this user on this machine only, never roamed to other machines.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    if (!CredWriteW(&credential, 0))
        throw_system_error(GetLastError());
}

std::optional<std::string> WindowsCredentialStore::lookup(const std::string& email) {
    CREDENTIALW* found = nullptr;
    if (!CredReadW(m_target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND)
            return std::nullopt;
        throw_system_error(code);
    }
    const std::unique_ptr<CREDENTIALW, CredentialDeleter> credential(found);
    if (utf8(credential->UserName) != email)
        return std::nullopt;
    if (credential->CredentialBlobSize == 0 || credential->CredentialBlob == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(credential->CredentialBlob),
                       credential->CredentialBlobSize);
}

void WindowsCredentialStore::remove() {
    if (!CredDeleteW(m_target.c_str(), CRED_TYPE_GENERIC, 0)) {
        const DWORD code = GetLastError();
        if (code != ERROR_NOT_FOUND)
            throw_system_error(code);
    }
}

} // namespace corvane::settings
