#include "secret_store_contract.h"
#include "settings/windows_credential_store.h"

#include <windows.h>

#include <wincred.h>

#include <gtest/gtest.h>

#include <vector>

namespace corvane::settings {
namespace {

// A target name of the test's own, so the tests never touch a player's real entry.
std::string test_service() {
    return "Corvane Launcher Test " + std::to_string(GetCurrentProcessId());
}

// What the Credential Manager holds under the test's name, read past the store under test.
struct StoredCredential {
    std::wstring user;
    std::string blob;
    DWORD type = 0;
    DWORD persist = 0;
};

std::vector<StoredCredential> stored_credentials() {
    const std::string filter = test_service() + "*";
    const std::wstring wide_filter(filter.begin(), filter.end());
    DWORD count = 0;
    CREDENTIALW** credentials = nullptr;
    std::vector<StoredCredential> result;
    if (!CredEnumerateW(wide_filter.c_str(), 0, &count, &credentials)) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
        return result;
    }
    for (DWORD i = 0; i < count; ++i) {
        const CREDENTIALW& credential = *credentials[i];
        result.push_back({credential.UserName ? credential.UserName : L"",
                          std::string(reinterpret_cast<const char*>(credential.CredentialBlob),
                                      credential.CredentialBlobSize),
                          credential.Type, credential.Persist});
    }
    CredFree(credentials);
    return result;
}

class WindowsCredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override { m_store.remove(); }
    void TearDown() override { m_store.remove(); }

    WindowsCredentialStore m_store{test_service()};
};

TEST_F(WindowsCredentialStoreTest, KeepsOneEntryWhateverTheEmail) {
    secret_store_contract::keeps_one_entry_whatever_the_email(
        m_store, [] { return static_cast<int>(stored_credentials().size()); });
}

TEST_F(WindowsCredentialStoreTest, KeepsAnyTextExactly) {
    // The Credential Manager's limit, reached with a Korean letter's three bytes at the end.
    secret_store_contract::keeps_any_text_exactly(
        m_store, std::string(WindowsCredentialStore::max_password_bytes - 3, 'p') + "한");
}

// What another program, or the player in the Credential Manager, sees of the entry.
TEST_F(WindowsCredentialStoreTest, TheEntryIsAGenericCredentialWithTheEmailAsItsUser) {
    m_store.save("플레이어@example.com", "pw");
    const auto stored = stored_credentials();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].user, L"\uD50C\uB808\uC774\uC5B4@example.com");
    EXPECT_EQ(stored[0].blob, "pw");
    EXPECT_EQ(stored[0].type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(stored[0].persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
}

TEST_F(WindowsCredentialStoreTest, TooLongAPasswordFailsAndKeepsTheEntry) {
    m_store.save("a@example.com", "kept");
    const std::string too_long(WindowsCredentialStore::max_password_bytes + 1, 'p');
    try {
        m_store.save("a@example.com", too_long);
        FAIL() << "a password over the store's limit was taken";
    } catch (const std::runtime_error& failure) {
        const std::string text = failure.what();
        EXPECT_NE(text.find("자격 증명 저장소 오류"), std::string::npos) << text;
        EXPECT_EQ(text.find("ppppp"), std::string::npos) << "the password is never in a message";
    }
    EXPECT_EQ(m_store.lookup("a@example.com"), "kept");
}

TEST_F(WindowsCredentialStoreTest, RememberedLoginSurvivesARestart) {
    WindowsCredentialStore next_start{test_service()};
    secret_store_contract::remembered_login_survives_a_restart(
        m_store, next_start, [] { return static_cast<int>(stored_credentials().size()); });
}

} // namespace
} // namespace corvane::settings
