#include "files/verified_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files/file_hash.h"
#include "temp_dir.h"

namespace corvane::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

const std::string right_content = "the right bytes";
const std::string same_size_wrong = "the wrong bytes";

// The right bytes, at a whole second: MinGW's std::filesystem reads and sets a file's time to
// the second only, and the time that swap_content_keeping_time puts back must be the very time
// the check saw.
void write_right_file(const fs::path& path) {
    write_file(path, right_content);
    fs::last_write_time(path, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(path)));
}

// Puts other bytes of the same size in the file and its old modification time back: only a
// check that reads the file can tell.
void swap_content_keeping_time(const fs::path& path) {
    const auto modified = fs::last_write_time(path);
    write_file(path, same_size_wrong);
    fs::last_write_time(path, modified);
}

TEST(VerifiedFiles, AFileSeenRightAndUnchangedIsNotReadAgain) {
    TempDir dir;
    const fs::path file = dir / "asset";
    write_right_file(file);
    VerifiedFiles verified;
    ASSERT_TRUE(verified.matches(file, sha1_hex(right_content), right_content.size()));
    swap_content_keeping_time(file);
    EXPECT_TRUE(verified.matches(file, sha1_hex(right_content)));

    // Remembered after a write of this program's own, and carried along with a renamed folder.
    fs::create_directories(dir / "partial");
    write_right_file(dir / "partial" / "lib.jar");
    verified.remember(dir / "partial" / "lib.jar", sha1_hex(right_content));
    fs::rename(dir / "partial", dir / "final");
    verified.moved(dir / "partial", dir / "final");
    swap_content_keeping_time(dir / "final" / "lib.jar");
    EXPECT_TRUE(verified.matches(dir / "final" / "lib.jar", sha1_hex(right_content)));
}

// One file is one entry however its name is spelt: a game folder given relative to the working
// directory by one caller and absolute by the next (Forge's installation makes it absolute).
TEST(VerifiedFiles, AFileIsKnownUnderEverySpellingOfItsName) {
    TempDir dir;
    fs::create_directories(dir / "game" / "libraries");
    const fs::path absolute = dir / "game" / "libraries" / "lib.jar";
    write_right_file(absolute);
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    VerifiedFiles verified;
    verified.remember(fs::path("game") / "libraries" / "lib.jar", sha1_hex(right_content));
    swap_content_keeping_time(absolute);
    const fs::path spellings[] = {
        absolute,
        dir / "game" / "." / "libraries" / "lib.jar",
        dir / "game" / "libraries" / ".." / "libraries" / "lib.jar",
        fs::path((dir / "game").native() + fs::path::string_type(2, fs::path::preferred_separator) +
                 (fs::path("libraries") / "lib.jar").native()),
    };
    std::vector<bool> known;
    for (const auto& spelling : spellings)
        known.push_back(verified.matches(spelling, sha1_hex(right_content)));
    fs::current_path(before);
    for (std::size_t i = 0; i < known.size(); ++i)
        EXPECT_TRUE(known[i]) << spellings[i];
}

struct ChangeCase {
    const char* what;
    std::function<void(const fs::path& file, const fs::path& dir)> change;
    std::string asked_sha1 = sha1_hex(right_content);
    std::chrono::steady_clock::duration lifetime = std::chrono::minutes(10);
};

// Whatever may have changed the file since it was seen right makes the check read it again.
TEST(VerifiedFiles, AnythingChangedIsReadAgain) {
    const ChangeCase cases[] = {
        {"other size", [](const fs::path& file, const fs::path&) { write_file(file, "short"); }},
        {"other time",
         [](const fs::path& file, const fs::path&) {
             const auto modified = fs::last_write_time(file);
             write_file(file, same_size_wrong);
             fs::last_write_time(file, modified + std::chrono::seconds(1));
         }},
        {"removed", [](const fs::path& file, const fs::path&) { fs::remove(file); }},
        {"seen too long ago",
         [](const fs::path& file, const fs::path&) { swap_content_keeping_time(file); },
         sha1_hex(right_content), std::chrono::steady_clock::duration::zero()},
        {"another hash asked for",
         [](const fs::path& file, const fs::path&) { swap_content_keeping_time(file); },
         sha1_hex("something else")},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir / "asset";
        write_file(file, right_content);
        VerifiedFiles verified(c.lifetime);
        ASSERT_TRUE(verified.matches(file, sha1_hex(right_content))) << c.what;
        c.change(file, dir.path());
        EXPECT_FALSE(verified.matches(file, c.asked_sha1)) << c.what;
    }
}

#ifndef _WIN32
// A link to a file of the same size and time is still not the file that was seen right.
TEST(VerifiedFiles, ALinkPutInTheFilesPlaceIsNotTakenForIt) {
    TempDir dir;
    const fs::path file = dir / "asset";
    write_file(file, right_content);
    VerifiedFiles verified;
    ASSERT_TRUE(verified.matches(file, sha1_hex(right_content)));
    write_file(dir / "elsewhere", same_size_wrong);
    fs::last_write_time(dir / "elsewhere", fs::last_write_time(file));
    fs::remove(file);
    fs::create_symlink(dir / "elsewhere", file);
    EXPECT_FALSE(verified.matches(file, sha1_hex(right_content)));
}
#endif

} // namespace
} // namespace corvane::files
