#include "settings/settings_file.h"

#include "settings/password_codec.h"
#include "settings/secret_store.h"
#include "small_stack.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace corvane::settings {
namespace {

using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

TEST(SettingsText, InitialWindowGivesExactText) {
    EXPECT_EQ(settings_text(SettingsValues{}, LineEnding::Lf),
              "{\n    \"ram\": \"4 GB\",\n    \"remember_me\": false,\n    \"email\": \"\",\n"
              "    \"password\": \"\"\n}");
    EXPECT_EQ(
        settings_text(SettingsValues{}, LineEnding::CrLf),
        "{\r\n    \"ram\": \"4 GB\",\r\n    \"remember_me\": false,\r\n    \"email\": \"\",\r\n"
        "    \"password\": \"\"\r\n}");
}

TEST(SettingsText, EmailOnlyWhileRememberedPasswordNever) {
    SettingsValues values{"8 GB", true, "user@example.com", "secret"};
    EXPECT_EQ(settings_text(values, LineEnding::Lf),
              "{\n    \"ram\": \"8 GB\",\n    \"remember_me\": true,\n"
              "    \"email\": \"user@example.com\",\n    \"password\": \"\"\n}");
    values.remember_me = false;
    EXPECT_EQ(settings_text(values, LineEnding::Lf),
              "{\n    \"ram\": \"8 GB\",\n    \"remember_me\": false,\n    \"email\": \"\",\n"
              "    \"password\": \"\"\n}");
}

struct LiteralRow {
    std::string text;
    std::string literal;
};

class JsonStringLiteralTest : public ::testing::TestWithParam<LiteralRow> {};

TEST_P(JsonStringLiteralTest, WritesPureAscii) {
    EXPECT_EQ(json_string_literal(GetParam().text), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JsonStringLiteralTest,
    ::testing::Values(LiteralRow{"", "\"\""}, LiteralRow{"a/b", "\"a/b\""},
                      LiteralRow{"\"\\", "\"\\\"\\\\\""},
                      LiteralRow{"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
                      LiteralRow{std::string("\x00\x01\x1F", 3), "\"\\u0000\\u0001\\u001f\""},
                      LiteralRow{"\x7F", "\"\\u007f\""}, LiteralRow{" ~", "\" ~\""},
                      LiteralRow{"한글", "\"\\ud55c\\uae00\""},
                      LiteralRow{"\xC3\xA9", "\"\\u00e9\""},
                      LiteralRow{"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},
                      LiteralRow{"\xEF\xBF\xBF", "\"\\uffff\""}));

class SettingsFileTest : public ::testing::Test {
protected:
    std::filesystem::path minecraft_dir() const { return m_temp.path() / "games" / ".mc"; }
    std::filesystem::path config_file() const { return minecraft_dir() / "launcher_settings.json"; }

    void write_config(const std::string& content) {
        std::filesystem::create_directories(minecraft_dir());
        write_file(config_file(), content);
    }

    SettingsValues load(SettingsValues values = {}) {
        load_settings(config_file(), values, m_store, m_console);
        return values;
    }

    void save(const SettingsValues& values) {
        save_settings(minecraft_dir(), config_file(), values, m_store, LineEnding::Lf, m_console);
    }

    TempDir m_temp;
    InMemorySecretStore m_store;
    std::ostringstream m_console;
};

TEST_F(SettingsFileTest, NoFileChangesNothingAndPrintsNothing) {
    const SettingsValues values = load();
    EXPECT_EQ(values.ram, "4 GB");
    EXPECT_FALSE(values.remember_me);
    EXPECT_EQ(values.email, "");
    EXPECT_EQ(values.password, "");
    EXPECT_EQ(m_console.str(), "");
    EXPECT_FALSE(std::filesystem::exists(minecraft_dir()));
}

struct LoadRow {
    std::string name;
    std::string content;
    SettingsValues expected;
    bool fails;
};

void PrintTo(const LoadRow& row, std::ostream* out) {
    *out << row.name;
}

class SettingsLoadTest : public SettingsFileTest, public ::testing::WithParamInterface<LoadRow> {};

TEST_P(SettingsLoadTest, AppliesStepsInOrder) {
    const LoadRow& row = GetParam();
    m_store.save("stored@example.com", "from-store");
    write_config(row.content);
    const SettingsValues values = load();
    EXPECT_EQ(values.ram, row.expected.ram);
    EXPECT_EQ(values.remember_me, row.expected.remember_me);
    EXPECT_EQ(values.email, row.expected.email);
    EXPECT_EQ(values.password, row.expected.password);
    if (row.fails) {
        const std::string line = m_console.str();
        EXPECT_TRUE(line.starts_with("런처 구성 데이터 로드 실패: ")) << line;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
    } else {
        EXPECT_EQ(m_console.str(), "");
    }
}

const SettingsValues untouched{};

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsLoadTest,
    ::testing::Values(
        LoadRow{"OnlyRam", R"({"ram": "8 GB"})", {"8 GB", false, "", ""}, false},
        LoadRow{"UnlistedRam", R"({"ram": "3 GB"})", {"3 GB", false, "", ""}, false},
        LoadRow{"NumberRamAsText", R"({"ram": 8})", {"8", false, "", ""}, false},
        LoadRow{"LaterDuplicateWins",
                R"({"ram": "2 GB", "ram": "16 GB"})",
                {"16 GB", false, "", ""},
                false},
        LoadRow{
            "AnyOrderAndUnknownKeys",
            R"({"extra": [1], "email": "stored@example.com", "remember_me": true, "ram": "6 GB"})",
            {"6 GB", true, "stored@example.com", "from-store"},
            false},
        LoadRow{"NotTickedIgnoresEmail", R"({"remember_me": false, "email": "a@b.c"})", untouched,
                false},
        LoadRow{"ZeroIsNotTicked", R"({"remember_me": 0, "email": "a@b.c"})", untouched, false},
        LoadRow{"EmptyStringIsNotTicked", R"({"remember_me": "", "email": "a@b.c"})", untouched,
                false},
        LoadRow{"NullIsNotTicked", R"({"remember_me": null, "email": "a@b.c"})", untouched, false},
        LoadRow{"EmptyArrayIsNotTicked", R"({"remember_me": [], "email": "a@b.c"})", untouched,
                false},
        LoadRow{"EmptyObjectIsNotTicked", R"({"remember_me": {}, "email": "a@b.c"})", untouched,
                false},
        LoadRow{"OneIsTicked",
                R"({"remember_me": 1, "email": "a@b.c", "password": "cHc="})",
                {"4 GB", true, "a@b.c", "pw"},
                false},
        LoadRow{"NonEmptyStringIsTicked",
                R"({"remember_me": "no", "email": "a@b.c"})",
                {"4 GB", true, "a@b.c", ""},
                false},
        LoadRow{"TickedWithoutEmailAsksForEmptyEmail",
                R"({"remember_me": true})",
                {"4 GB", true, "", ""},
                false},
        LoadRow{"StoreWinsOverFilePassword",
                R"({"remember_me": true, "email": "stored@example.com", "password": "eA=="})",
                {"4 GB", true, "stored@example.com", "from-store"},
                false},
        LoadRow{"OldBase64PasswordWithLineBreaks",
                "{\"remember_me\": true, \"email\": \"old@example.com\", "
                "\"password\": \"7ZWc 6rWt\\n7Ja0\"}",
                {"4 GB", true, "old@example.com", "한국어"},
                false},
        LoadRow{"DamagedPasswordGivesEmptyEntryQuietly",
                R"({"remember_me": true, "email": "old@example.com", "password": "cHc"})",
                {"4 GB", true, "old@example.com", ""},
                false},
        LoadRow{"NonStringPasswordGivesEmptyEntry",
                R"({"remember_me": true, "email": "old@example.com", "password": 5})",
                {"4 GB", true, "old@example.com", ""},
                false},
        LoadRow{"KoreanEmailEscaped",
                R"({"remember_me": true, "email": "\ud55c\uae00@example.com"})",
                {"4 GB", true, "한글@example.com", ""},
                false},
        LoadRow{"TopLevelArray", R"(["ram", "8 GB"])", untouched, true},
        LoadRow{"TopLevelString", R"("ram")", untouched, true},
        LoadRow{"ByteOrderMark", "\xEF\xBB\xBF{\"ram\": \"8 GB\"}", untouched, true},
        LoadRow{"TrailingText", R"({"ram": "8 GB"} {})", untouched, true},
        LoadRow{"EmptyFile", "", untouched, true},
        LoadRow{"NotUtf8", "{\"ram\": \"8 \xFF GB\"}", untouched, true},
        LoadRow{"Latin1OutsideString", "{\"ram\": \"8 GB\"}\xE9", untouched, true},
        LoadRow{"NonStringEmailFailsAfterTicking",
                R"({"ram": "2 GB", "remember_me": true, "email": 5})",
                {"2 GB", true, "", ""},
                true}),
    [](const ::testing::TestParamInfo<LoadRow>& info) { return info.param.name; });

TEST_F(SettingsFileTest, InsertsBeforeTextAlreadyInEntries) {
    write_config(R"({"remember_me": true, "email": "a@b.c", "password": "cHc="})");
    SettingsValues values;
    values.email = "-typed";
    values.password = "-typed";
    values = load(values);
    EXPECT_EQ(values.email, "a@b.c-typed");
    EXPECT_EQ(values.password, "pw-typed");
}

TEST_F(SettingsFileTest, StoreFailureLeavesEarlierStepsInEffect) {
    write_config(R"({"ram": "12 GB", "remember_me": true, "email": "a@b.c", "password": "cHc="})");
    m_store.set_failure("store is locked");
    const SettingsValues values = load();
    EXPECT_EQ(values.ram, "12 GB");
    EXPECT_TRUE(values.remember_me);
    EXPECT_EQ(values.email, "a@b.c");
    EXPECT_EQ(values.password, "");
    EXPECT_EQ(m_console.str(), "런처 구성 데이터 로드 실패: store is locked\n");
}

TEST_F(SettingsFileTest, ADamagedFileNeverPrintsTheStoredPassword) {
    // "c2VjcmV0LXB3" is Base64 for the password; the file breaks off inside it.
    const std::string damaged[] = {
        "{\"remember_me\": true, \"email\": \"a@b.c\", \"password\": \"c2VjcmV0LXB3\n\"}",
        "{\"remember_me\": true, \"password\": \"c2VjcmV0LXB3",
        "{\"password\": \"c2VjcmV0LXB3\\q\"}",
    };
    for (const auto& text : damaged) {
        m_console.str("");
        write_config(text);
        load();
        EXPECT_TRUE(m_console.str().starts_with("런처 구성 데이터 로드 실패: ")) << m_console.str();
        EXPECT_EQ(m_console.str().find("c2VjcmV0"), std::string::npos) << m_console.str();
    }
}

TEST_F(SettingsFileTest, ADeeplyNestedFileIsALoadFailureOnASmallStack) {
    // The heap-size entry would be shown as its JSON text: printed with one level of
    // recursion per nesting level, 100,000 of them.
    write_config(R"({"ram":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
    SettingsValues values;
    corvane::testing::run_on_small_stack([&] { values = load(); });
    EXPECT_EQ(values.ram, "4 GB");
    EXPECT_TRUE(m_console.str().starts_with("런처 구성 데이터 로드 실패: ")) << m_console.str();
    EXPECT_NE(m_console.str().find("중첩"), std::string::npos) << m_console.str();
}

TEST_F(SettingsFileTest, AFileFarLargerThanTheLauncherWritesIsNotRead) {
    write_config(R"({"ram":")" + std::string(2 * 1024 * 1024, '4') + R"("})");
    const SettingsValues values = load();
    EXPECT_EQ(values.ram, "4 GB");
    EXPECT_TRUE(m_console.str().starts_with("런처 구성 데이터 로드 실패: ")) << m_console.str();
}

TEST_F(SettingsFileTest, DirectoryInPlaceOfFileIsALoadFailure) {
    std::filesystem::create_directories(config_file());
    const SettingsValues values = load();
    EXPECT_EQ(values.ram, "4 GB");
    EXPECT_TRUE(m_console.str().starts_with("런처 구성 데이터 로드 실패: ")) << m_console.str();
}

TEST_F(SettingsFileTest, SaveCreatesDirectoryAndWritesExactText) {
    save(SettingsValues{"8 GB", false, "typed@example.com", "typed"});
    EXPECT_EQ(read_file(config_file()),
              "{\n    \"ram\": \"8 GB\",\n    \"remember_me\": false,\n    \"email\": \"\",\n"
              "    \"password\": \"\"\n}");
    EXPECT_EQ(m_console.str(), "");
    // Nothing is left beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(minecraft_dir()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(SettingsFileTest, KoreanEmailRoundTripThroughFileAndStore) {
    const SettingsValues saved{"6 GB", true, "플레이어@example.com", "비밀 \xF0\x9F\x98\x80"};
    save(saved);
    const std::string text = read_file(config_file());
    EXPECT_NE(text.find(R"("email": "\ud50c\ub808\uc774\uc5b4@example.com")"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("비밀"), std::string::npos);
    ASSERT_TRUE(m_store.entry());
    EXPECT_EQ(m_store.entry()->email, saved.email);

    const SettingsValues loaded = load();
    EXPECT_EQ(loaded.ram, saved.ram);
    EXPECT_TRUE(loaded.remember_me);
    EXPECT_EQ(loaded.email, saved.email);
    EXPECT_EQ(loaded.password, saved.password);
}

TEST_F(SettingsFileTest, EmptyLoginIsRemembered) {
    save(SettingsValues{"4 GB", true, "", ""});
    ASSERT_TRUE(m_store.entry());
    EXPECT_EQ(m_store.entry()->email, "");
    EXPECT_EQ(m_store.entry()->password, "");
    const SettingsValues loaded = load();
    EXPECT_TRUE(loaded.remember_me);
    EXPECT_EQ(loaded.email, "");
    EXPECT_EQ(loaded.password, "");
}

TEST_F(SettingsFileTest, UntickedSaveRemovesEntryAndEmptiesLogin) {
    save(SettingsValues{"4 GB", true, "a@b.c", "pw"});
    ASSERT_TRUE(m_store.entry());
    save(SettingsValues{"4 GB", false, "a@b.c", "pw"});
    EXPECT_FALSE(m_store.entry());
    EXPECT_NE(read_file(config_file()).find("\"email\": \"\""), std::string::npos);
}

TEST_F(SettingsFileTest, SaveForAnotherEmailReplacesEntry) {
    save(SettingsValues{"4 GB", true, "first@example.com", "one"});
    save(SettingsValues{"4 GB", true, "second@example.com", "two"});
    EXPECT_EQ(m_store.lookup("first@example.com"), std::nullopt);
    EXPECT_EQ(m_store.lookup("second@example.com"), "two");
}

TEST_F(SettingsFileTest, TwoSavesAreByteIdentical) {
    const SettingsValues values{"16 GB", true, "a/b\"c@example.com", "pw"};
    save(values);
    const std::string first = read_file(config_file());
    save(values);
    EXPECT_EQ(read_file(config_file()), first);
}

TEST_F(SettingsFileTest, MinecraftDirAsPlainFileFailsBeforeWriting) {
    std::filesystem::create_directories(minecraft_dir().parent_path());
    write_file(minecraft_dir(), "not a directory");
    m_store.save("kept@example.com", "kept");
    EXPECT_THROW(save(SettingsValues{"4 GB", false, "", ""}), std::runtime_error);
    EXPECT_EQ(read_file(minecraft_dir()), "not a directory");
    EXPECT_EQ(m_store.lookup("kept@example.com"), "kept");
    EXPECT_EQ(m_console.str(), "");

    // Loading finds no settings file there and changes nothing.
    const SettingsValues values = load();
    EXPECT_EQ(values.ram, "4 GB");
    EXPECT_EQ(m_console.str(), "");
}

TEST_F(SettingsFileTest, FailedWriteLeavesStoreUntouched) {
    // A directory under the file's name cannot be replaced by the rename.
    std::filesystem::create_directories(config_file() / "occupied");
    m_store.save("kept@example.com", "kept");
    save(SettingsValues{"4 GB", false, "", ""});
    EXPECT_TRUE(m_console.str().starts_with("런처 구성 데이터 저장 오류: ")) << m_console.str();
    EXPECT_EQ(m_store.lookup("kept@example.com"), "kept");
    // Nothing but the folder in the way is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(config_file().parent_path()))
        EXPECT_EQ(entry.path().filename(), config_file().filename()) << entry.path();
}

TEST_F(SettingsFileTest, StoreFailureOnSaveKeepsWrittenFile) {
    m_store.set_failure("no keyring");
    save(SettingsValues{"2 GB", true, "a@b.c", "pw"});
    EXPECT_EQ(m_console.str(), "런처 구성 데이터 저장 오류: no keyring\n");
    EXPECT_NE(read_file(config_file()).find("\"ram\": \"2 GB\""), std::string::npos);
}

} // namespace
} // namespace corvane::settings
