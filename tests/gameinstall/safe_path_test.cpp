/*
 * Checks that names coming from outside, such as zip entries, end up below a given root or are
 * refused with GameInstallError. One table drives join_inside directly; the extract_natives tests
 * build real archives with make_zip in a temporary folder, extract them, and look at both the
 * exception and what is on disk. declare_size has to run between packing and extracting, because
 * it patches the headers of the finished archive. The last test hands read_version_json a deeply
 * nested document while running on a small stack.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include "gameinstall/archives/natives.h"
#include "gameinstall/install_error.h"
#include "gameinstall/safe_path.h"
#include "gameinstall/version/version_json.h"
#include "small_stack.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using corvane::gameinstall::GameInstallError;
using corvane::gameinstall::join_inside;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

namespace {

struct JoinCase {
    const char* relative;
    const char* joined; // nullptr: refused
};

class JoinTable : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinTable, StaysInside) {
    const JoinCase& row = GetParam();
    const fs::path root = "/games/root";
    if (row.joined == nullptr) {
        EXPECT_THROW(join_inside(root, row.relative, "test"), GameInstallError) << row.relative;
    } else {
        // Paths compare element by element, so doubled separators make no difference but a
        // leftover dot does: for ./a//b the result must really have dropped the "." to equal
        // /games/root/a/b.
        EXPECT_EQ(join_inside(root, row.relative, "test"), fs::path(row.joined));
    }
}

// The empty string, "." and "a/.." are refused because they name the root itself, not something
// inside it, and a/../../x because it climbs to ../x. In a..b/c the dots are part of a name, so it
// passes. The rows do not depend on the platform: backslashes and drive letters are refused on
// Unix too.
INSTANTIATE_TEST_SUITE_P(
    Paths, JoinTable,
    ::testing::Values(
        JoinCase{"a/b/c.jar", "/games/root/a/b/c.jar"}, JoinCase{"./a//b", "/games/root/a/b"},
        JoinCase{"a..b/c", "/games/root/a..b/c"}, JoinCase{"", nullptr}, JoinCase{".", nullptr},
        JoinCase{"../x", nullptr}, JoinCase{"a/../../x", nullptr}, JoinCase{"a/..", nullptr},
        JoinCase{"/etc/passwd", nullptr}, JoinCase{"C:/Windows/x", nullptr},
        JoinCase{"c:x", nullptr}, JoinCase{"a\\..\\..\\x", nullptr},
        JoinCase{"\\\\server\\share", nullptr}, JoinCase{"file.txt:stream", nullptr},
        // Names Windows reads as a device or without their last character.
        JoinCase{"a/CON", nullptr}, JoinCase{"a/con.txt", nullptr}, JoinCase{"nul", nullptr},
        JoinCase{"Aux.tar.gz", nullptr}, JoinCase{"prn/x.jar", nullptr},
        JoinCase{"COM1.jar", nullptr}, JoinCase{"a/lpt9", nullptr}, JoinCase{"aux .txt", nullptr},
        JoinCase{"CONOUT$", nullptr}, JoinCase{"com\xC2\xB9", nullptr}, JoinCase{"a./b", nullptr},
        JoinCase{"a /b", nullptr}, JoinCase{"x/file.", nullptr}, JoinCase{"x/file ", nullptr},
        JoinCase{"x/...", nullptr},
        // Close to those, but ordinary names.
        JoinCase{"COM10/console.txt", "/games/root/COM10/console.txt"},
        JoinCase{"lpt/nul_/auxiliary", "/games/root/lpt/nul_/auxiliary"},
        JoinCase{".con/a b.c", "/games/root/.con/a b.c"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// For a symlink, content is the link's target, which is how zip stores one.
struct ZipEntry {
    std::string name;
    std::string content;
    bool symlink = false;
};

// S_IFLNK | 0777 as zip's Unix attributes store it, on any system.
constexpr zip_uint32_t symlink_mode = 0120777;

// Writes the entries in the given order, which lets a test put a good entry before a bad one. An
// ASSERT here leaves just this function, so the test that called it goes on.
void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& entry : entries) {
        // The last argument 0 leaves the buffer with the caller: libzip reads it later, in
        // zip_close, so entries must stay alive until then.
        zip_source_t* source =
            zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
        const zip_int64_t index =
            zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0) << entry.name;
        if (entry.symlink)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, symlink_mode << 16);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

TEST(ExtractNatives, UnpacksFilesAndLeavesOutExcludedPrefixes) {
    TempDir dir;
    make_zip(dir / "natives.jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                   {"META-INF/sig/KEY.SF", "x"},
                                   {"liblwjgl.so", "native code"},
                                   {"sub/dir/libother.so", "more"}});
    const fs::path out = dir / "natives";
    corvane::gameinstall::extract_natives(dir / "natives.jar", out, {"META-INF/"});
    EXPECT_EQ(read_file(out / "liblwjgl.so"), "native code");
    EXPECT_EQ(read_file(out / "sub/dir/libother.so"), "more");
    EXPECT_FALSE(fs::exists(out / "META-INF"));
}

class ZipEscape : public ::testing::TestWithParam<ZipEntry> {};

TEST_P(ZipEscape, IsRefusedAndWritesNothing) {
    TempDir dir;
    // The good entry comes first, so its absence afterwards shows that a later bad entry keeps an
    // earlier one from landing too.
    make_zip(dir / "evil.jar", {{"aaa-good.so", "fine"}, GetParam()});
    // Two levels below the temporary folder, so that ../evil.so would land in dir/game and
    // ../../evil.so in dir, the two places looked at below.
    const fs::path out = dir / "game" / "natives";
    EXPECT_THROW(corvane::gameinstall::extract_natives(dir / "evil.jar", out, {}),
                 GameInstallError);
    EXPECT_FALSE(fs::exists(out / "aaa-good.so"));
    EXPECT_FALSE(fs::exists(dir / "game" / "evil.so"));
    EXPECT_FALSE(fs::exists(dir / "evil.so"));
}

// The link to aaa-good.so is refused although its target lies in the same folder: being a symlink
// is enough.
INSTANTIATE_TEST_SUITE_P(
    Entries, ZipEscape,
    ::testing::Values(ZipEntry{"../evil.so", "x"}, ZipEntry{"../../evil.so", "x"},
                      ZipEntry{"sub/../../evil.so", "x"}, ZipEntry{"/tmp/evil.so", "x"},
                      ZipEntry{"C:/evil.so", "x"}, ZipEntry{"..\\evil.so", "x"},
                      ZipEntry{"link.so", "../evil.so", true},
                      ZipEntry{"link.so", "/etc/passwd", true},
                      ZipEntry{"link.so", "aaa-good.so", true}, ZipEntry{"CON", "x"},
                      ZipEntry{"sub/nul.dll", "x"}, ZipEntry{"trailing.so.", "x"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Rewrites the uncompressed size that the local and central headers of `name` declare, leaving
// the data and its CRC as they are: a jar whose entry inflates past what it says.
void declare_size(const fs::path& path, const std::string& name, std::uint32_t size) {
    std::string bytes = read_file(path);
    // Writes size as four little-endian bytes: 1000 is 0x3E8, so E8 03 00 00.
    const auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    int patched = 0;
    // A local header has 30 fixed bytes with the uncompressed size at 22, a central one 46 with it
    // at 24; the name follows the fixed part. The bound of 46 keeps both name offsets and both
    // writes inside the string.
    for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
        if (bytes.compare(at, 4, "PK\x03\x04") == 0 &&
            bytes.compare(at + 30, name.size(), name) == 0) {
            put(at + 22);
            ++patched;
        } else if (bytes.compare(at, 4, "PK\x01\x02") == 0 &&
                   bytes.compare(at + 46, name.size(), name) == 0) {
            put(at + 24);
            ++patched;
        }
    }
    ASSERT_EQ(patched, 2);
    write_file(path, bytes);
}

TEST(ExtractNatives, StopsAnEntryAtItsDeclaredSize) {
    TempDir dir;
    // 8 MiB of zeros deflate to a few KiB; the headers say 1000 bytes.
    make_zip(dir / "bomb.jar", {{"libbomb.so", std::string(8 * 1024 * 1024, '\0')}});
    declare_size(dir / "bomb.jar", "libbomb.so", 1000);
    EXPECT_THROW(corvane::gameinstall::extract_natives(dir / "bomb.jar", dir / "natives", {}),
                 GameInstallError);
    EXPECT_FALSE(fs::exists(dir / "natives" / "libbomb.so"));
    // fs::is_empty throws for a missing path, so the output folder must exist and hold no partial
    // file.
    EXPECT_TRUE(fs::is_empty(dir / "natives"));

    // Data shorter than declared are refused too.
    make_zip(dir / "short.jar", {{"libshort.so", std::string(5000, 'n')}});
    declare_size(dir / "short.jar", "libshort.so", 6000);
    EXPECT_THROW(corvane::gameinstall::extract_natives(dir / "short.jar", dir / "natives2", {}),
                 GameInstallError);
    EXPECT_FALSE(fs::exists(dir / "natives2" / "libshort.so"));
}

TEST(ReadVersionJson, ADeeplyNestedFileIsRefusedOnASmallStack) {
    TempDir dir;
    const fs::path path = corvane::gameinstall::version_json_path(dir.path(), "deep");
    fs::create_directories(path.parent_path());
    // The brackets balance, so the text is well-formed JSON and a syntax error cannot be what gets
    // it refused. A parser recursing once per bracket would need 100000 frames.
    write_file(path, R"({"id":"deep","libraries":)" + std::string(100000, '[') +
                         std::string(100000, ']') + "}");
    corvane::testing::run_on_small_stack([&] {
        EXPECT_THROW(corvane::gameinstall::read_version_json(dir.path(), "deep"), GameInstallError);
    });
}

} // namespace
