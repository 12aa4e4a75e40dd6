#pragma once

#include "settings/secret_store.h"
#include "settings/settings_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// What every system credential store does, checked by each store's own tests against the real
// store. `stored_count` counts the launcher's entries in the store past the store under test.
namespace corvane::settings::secret_store_contract {

inline void keeps_one_entry_whatever_the_email(SecretStore& store,
                                               const std::function<int()>& stored_count) {
    EXPECT_EQ(store.lookup("a@example.com"), std::nullopt);
    store.save("a@example.com", "first");
    EXPECT_EQ(store.lookup("a@example.com"), "first");
    EXPECT_EQ(store.lookup("b@example.com"), std::nullopt);
    EXPECT_EQ(stored_count(), 1);

    store.save("b@example.com", "second");
    EXPECT_EQ(store.lookup("a@example.com"), std::nullopt);
    EXPECT_EQ(store.lookup("b@example.com"), "second");
    EXPECT_EQ(stored_count(), 1);

    store.remove();
    EXPECT_EQ(store.lookup("b@example.com"), std::nullopt);
    EXPECT_EQ(stored_count(), 0);
    EXPECT_NO_THROW(store.remove());
}

// `longest_password`: the longest password the store takes, which must come back whole.
inline void keeps_any_text_exactly(SecretStore& store, const std::string& longest_password) {
    const std::vector<std::pair<std::string, std::string>> logins = {
        {"", ""},
        {"플레이어@example.com", "비밀번호 \xF0\x9F\x98\x80 \"quoted\" \\ /"},
        {"x@example.com", "line\nbreak\ttab"},
        {"long@example.com", longest_password},
    };
    for (const auto& [email, password] : logins) {
        store.save(email, password);
        EXPECT_EQ(store.lookup(email), password) << email;
    }
}

// The settings file and the store together, as the launcher's next start reads them.
inline void remembered_login_survives_a_restart(SecretStore& store, SecretStore& next_start,
                                                const std::function<int()>& stored_count) {
    corvane::testing::TempDir temp;
    const auto minecraft_dir = temp.path() / ".minecraft_custom";
    const auto config_file = minecraft_dir / "launcher_settings.json";
    std::ostringstream console;
    save_settings(minecraft_dir, config_file,
                  SettingsValues{"8 GB", true, "한글@example.com", "pw"}, store,
                  native_line_ending(), console);
    EXPECT_EQ(console.str(), "");

    SettingsValues loaded;
    load_settings(config_file, loaded, next_start, console);
    EXPECT_EQ(console.str(), "");
    EXPECT_EQ(loaded.ram, "8 GB");
    EXPECT_TRUE(loaded.remember_me);
    EXPECT_EQ(loaded.email, "한글@example.com");
    EXPECT_EQ(loaded.password, "pw");

    save_settings(minecraft_dir, config_file, SettingsValues{"8 GB", false, "", ""}, store,
                  native_line_ending(), console);
    EXPECT_EQ(stored_count(), 0);
}

} // namespace corvane::settings::secret_store_contract
