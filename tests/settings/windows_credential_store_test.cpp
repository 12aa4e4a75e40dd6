#include "settings/settings_file.h"
#include "settings/windows_credential_store.h"
#include "temp_dir.h"

#include <windows.h>

#include <wincred.h>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace corvane::settings {
namespace {

using corvane::testing::TempDir;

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

TEST_F(WindowsCredentialStoreTest, KeepsOneGenericCredentialNamedAfterTheLauncher) {
    EXPECT_EQ(m_store.lookup("a@example.com"), std::nullopt);
    m_store.save("a@example.com", "first");
    EXPECT_EQ(m_store.lookup("a@example.com"), "first");
    EXPECT_EQ(m_store.lookup("b@example.com"), std::nullopt);

    m_store.save("b@example.com", "second");
    EXPECT_EQ(m_store.lookup("a@example.com"), std::nullopt);
    EXPECT_EQ(m_store.lookup("b@example.com"), "second");
    const auto stored = stored_credentials();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].user, L"b@example.com");
    EXPECT_EQ(stored[0].blob, "second");
    EXPECT_EQ(stored[0].type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(stored[0].persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));

    m_store.remove();
    EXPECT_EQ(m_store.lookup("b@example.com"), std::nullopt);
    EXPECT_TRUE(stored_credentials().empty());
    EXPECT_NO_THROW(m_store.remove());
}

TEST_F(WindowsCredentialStoreTest, KeepsAnyTextExactly) {
    const std::pair<std::string, std::string> logins[] = {
        {"", ""},
        {"플레이어@example.com", "비밀번호 \xF0\x9F\x98\x80 \"quoted\" \\ /"},
        {"x@example.com", "line\nbreak\ttab"},
        {"long@example.com",
         std::string(WindowsCredentialStore::max_password_bytes - 3, 'p') + "한"},
    };
    for (const auto& [email, password] : logins) {
        m_store.save(email, password);
        EXPECT_EQ(m_store.lookup(email), password) << email;
    }
    // The account name is the e-mail as Windows text, readable in the Credential Manager.
    m_store.save("플레이어@example.com", "pw");
    const auto stored = stored_credentials();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].user, L"\uD50C\uB808\uC774\uC5B4@example.com");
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
    TempDir temp;
    const auto minecraft_dir = temp.path() / ".minecraft_custom";
    const auto config_file = minecraft_dir / "launcher_settings.json";
    std::ostringstream console;
    save_settings(minecraft_dir, config_file,
                  SettingsValues{"8 GB", true, "한글@example.com", "pw"}, m_store,
                  LineEnding::CrLf, console);
    EXPECT_EQ(console.str(), "");

    WindowsCredentialStore next_start{test_service()};
    SettingsValues loaded;
    load_settings(config_file, loaded, next_start, console);
    EXPECT_EQ(console.str(), "");
    EXPECT_TRUE(loaded.remember_me);
    EXPECT_EQ(loaded.email, "한글@example.com");
    EXPECT_EQ(loaded.password, "pw");

    save_settings(minecraft_dir, config_file, SettingsValues{"8 GB", false, "", ""}, m_store,
                  LineEnding::CrLf, console);
    EXPECT_TRUE(stored_credentials().empty());
}

} // namespace
} // namespace corvane::settings
