#include <gtest/gtest.h>

#include <lzma.h>
#include <zip.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "files/file_hash.h"
#include "gameinstall/install_error.h"
#include "gameinstall/lzma_file.h"
#include "gameinstall/natives.h"
#include "gameinstall/runtime_files.h"
#include "gameinstall/safe_path.h"
#include "gameinstall/version_json.h"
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
        EXPECT_EQ(join_inside(root, row.relative, "test"), fs::path(row.joined));
    }
}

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

struct ZipEntry {
    std::string name;
    std::string content;
    bool symlink = false;
};

// S_IFLNK | 0777 as zip's Unix attributes store it, on any system.
constexpr zip_uint32_t symlink_mode = 0120777;

void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& entry : entries) {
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
    make_zip(dir / "evil.jar", {{"aaa-good.so", "fine"}, GetParam()});
    const fs::path out = dir / "game" / "natives";
    EXPECT_THROW(corvane::gameinstall::extract_natives(dir / "evil.jar", out, {}),
                 GameInstallError);
    EXPECT_FALSE(fs::exists(out / "aaa-good.so"));
    EXPECT_FALSE(fs::exists(dir / "game" / "evil.so"));
    EXPECT_FALSE(fs::exists(dir / "evil.so"));
}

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

std::string lzma_alone_compress(const std::string& data) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
    std::string out(data.size() + 1024, '\0');
    stream.next_in = reinterpret_cast<const uint8_t*>(data.data());
    stream.avail_in = data.size();
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = out.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    return out;
}

TEST(DecompressLzma, ChecksTheDecompressedBytesAgainstTheRawHash) {
    TempDir dir;
    std::string raw;
    for (int i = 0; i < 20000; ++i)
        raw += "line " + std::to_string(i) + "\n";
    write_file(dir / "file.lzma", lzma_alone_compress(raw));

    corvane::gameinstall::decompress_lzma_file(dir / "file.lzma", dir / "file",
                                               corvane::files::sha1_hex(raw));
    EXPECT_EQ(read_file(dir / "file"), raw);

    EXPECT_THROW(corvane::gameinstall::decompress_lzma_file(
                     dir / "file.lzma", dir / "other", corvane::files::sha1_hex("something else")),
                 GameInstallError);
    EXPECT_FALSE(fs::exists(dir / "other"));

    // The hash may come in capitals.
    std::string upper = corvane::files::sha1_hex(raw);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    corvane::gameinstall::decompress_lzma_file(dir / "file.lzma", dir / "upper", upper);
    EXPECT_EQ(read_file(dir / "upper"), raw);

    // Cut short: refused even with no hash to check against.
    const std::string packed = read_file(dir / "file.lzma");
    write_file(dir / "short.lzma", packed.substr(0, packed.size() / 2));
    EXPECT_THROW(corvane::gameinstall::decompress_lzma_file(dir / "short.lzma", dir / "short", ""),
                 GameInstallError);
    EXPECT_FALSE(fs::exists(dir / "short"));

    write_file(dir / "broken.lzma", "this is not lzma data at all");
    EXPECT_THROW(
        corvane::gameinstall::decompress_lzma_file(dir / "broken.lzma", dir / "broken", ""),
        GameInstallError);
    EXPECT_FALSE(fs::exists(dir / "broken"));
}

// Rewrites the uncompressed size that the local and central headers of `name` declare, leaving
// the data and its CRC as they are: a jar whose entry inflates past what it says.
void declare_size(const fs::path& path, const std::string& name, std::uint32_t size) {
    std::string bytes = read_file(path);
    const auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    };
    int patched = 0;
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
    EXPECT_TRUE(fs::is_empty(dir / "natives"));

    // Data shorter than declared are refused too.
    make_zip(dir / "short.jar", {{"libshort.so", std::string(5000, 'n')}});
    declare_size(dir / "short.jar", "libshort.so", 6000);
    EXPECT_THROW(corvane::gameinstall::extract_natives(dir / "short.jar", dir / "natives2", {}),
                 GameInstallError);
    EXPECT_FALSE(fs::exists(dir / "natives2" / "libshort.so"));
}

TEST(DecompressLzma, StopsAtTheRawSizeAndBoundsTheDecoderMemory) {
    TempDir dir;
    const std::string raw(1024 * 1024, 'r');
    const std::string packed = lzma_alone_compress(raw);
    write_file(dir / "file.lzma", packed);
    const std::string sha1 = corvane::files::sha1_hex(raw);
    using corvane::gameinstall::decompress_lzma_file;

    decompress_lzma_file(dir / "file.lzma", dir / "exact", sha1, raw.size());
    EXPECT_EQ(read_file(dir / "exact"), raw);
    // One byte more than the manifest promises fails, even before the hash is looked at.
    for (const std::uint64_t promised : {raw.size() - 1, std::uint64_t{1000}, raw.size() + 1}) {
        try {
            decompress_lzma_file(dir / "file.lzma", dir / "wrong", "", promised);
            ADD_FAILURE() << "taken with a promised size of " << promised;
        } catch (const GameInstallError& error) {
            EXPECT_NE(std::string(error.what()).find("크기"), std::string::npos) << error.what();
        }
        EXPECT_FALSE(fs::exists(dir / "wrong"));
    }

    // A header asking for a 4 GiB dictionary is refused instead of allocated.
    std::string greedy = packed;
    for (int i = 1; i <= 4; ++i)
        greedy[static_cast<std::size_t>(i)] = '\xFF';
    write_file(dir / "greedy.lzma", greedy);
    try {
        decompress_lzma_file(dir / "greedy.lzma", dir / "greedy", sha1, raw.size());
        ADD_FAILURE() << "a 4 GiB dictionary was allocated";
    } catch (const GameInstallError& error) {
        EXPECT_NE(std::string(error.what()).find("메모리"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(dir / "greedy"));
}

TEST(ReadVersionJson, ADeeplyNestedFileIsRefusedOnASmallStack) {
    TempDir dir;
    const fs::path path = corvane::gameinstall::version_json_path(dir.path(), "deep");
    fs::create_directories(path.parent_path());
    write_file(path, R"({"id":"deep","libraries":)" + std::string(100000, '[') +
                         std::string(100000, ']') + "}");
    corvane::testing::run_on_small_stack([&] {
        EXPECT_THROW(corvane::gameinstall::read_version_json(dir.path(), "deep"), GameInstallError);
    });
}

class RuntimeManifestEscape : public ::testing::TestWithParam<const char*> {};

TEST_P(RuntimeManifestEscape, IsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    const fs::path root = dir / "runtime" / "home";
    corvane::net::ParallelDownloader downloader;
    const auto manifest = nlohmann::json::parse(GetParam());
    EXPECT_THROW(corvane::gameinstall::install_runtime_files(downloader, manifest, root, "", {}),
                 GameInstallError);
    EXPECT_FALSE(fs::exists(root / "bin"));
    EXPECT_FALSE(fs::exists(dir / "evil"));
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, RuntimeManifestEscape,
    ::testing::Values(
        R"({"files":{"bin":{"type":"directory"},"../../evil":{"type":"directory"}}})",
        R"({"files":{"bin":{"type":"directory"},"/tmp/evil":{"type":"directory"}}})",
        R"({"files":{"bin":{"type":"directory"},"bin/java":{"type":"link","target":"../../../evil"}}})",
        R"({"files":{"bin":{"type":"directory"},"bin/java":{"type":"link","target":"/usr/bin/java"}}})",
        R"({"files":{"bin":{"type":"directory"},"C:/evil":{"type":"file","downloads":{"raw":{"url":"https://x/y"}}}}})",
        // Without the raw hash nothing proves an unpacked file whole.
        R"({"files":{"bin":{"type":"directory"},"bin/java":{"type":"file","downloads":{"raw":{"url":"https://127.0.0.1:1/y"}}}}})",
        // Links chained through another link reach outside although each looks inside.
        R"({"files":{"bin":{"type":"directory"},"a":{"type":"link","target":"."},
            "b":{"type":"link","target":"a/a/../../evil"},"b/victim.txt":{"type":"link","target":"."}}})",
        R"({"files":{"bin":{"type":"directory"},"a":{"type":"link","target":"."},
            "a/b":{"type":"link","target":"../../evil"}}})",
        R"({"files":{"bin":{"type":"directory"},"a":{"type":"link","target":"."},
            "a/../../evil":{"type":"directory"}}})",
        R"({"files":{"bin":{"type":"directory"},"a":{"type":"link","target":"bin"},
            "a/x":{"type":"directory"}}})",
        // Names Windows would read as a device or cut short.
        R"({"files":{"bin":{"type":"directory"},"bin/aux":{"type":"directory"}}})",
        R"({"files":{"bin":{"type":"directory"},"bin/java":{"type":"link","target":"COM3.exe"}}})",
        R"({"files":{"bin":{"type":"directory"},"bin/java":{"type":"link","target":"../lib /x"}}})"),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(RuntimeManifestLinks, AChainOfLinksCannotRemoveAFileOutsideTheRuntime) {
    TempDir dir;
    const fs::path root = dir / "runtime" / "home";
    write_file(dir / "outside" / "victim.txt", "player data");
    corvane::net::ParallelDownloader downloader;
    // Lexically "b" stays inside ("a/a/../.." is the root); on disk "a" is the root itself, so
    // "b" would be two folders up and "b/victim.txt" the file next to it.
    const auto manifest = nlohmann::json::parse(R"({"files":{
        "a":{"type":"link","target":"."},
        "b":{"type":"link","target":"a/a/../../outside"},
        "b/victim.txt":{"type":"link","target":"."}}})");
    EXPECT_THROW(corvane::gameinstall::install_runtime_files(downloader, manifest, root, "", {}),
                 GameInstallError);
    EXPECT_FALSE(fs::is_symlink(dir / "outside" / "victim.txt"));
    EXPECT_EQ(read_file(dir / "outside" / "victim.txt"), "player data");
}

// Planting the link needs symbolic links, which MinGW's std::filesystem does not make.
#ifndef _WIN32
class RuntimeOverPlantedLink : public ::testing::TestWithParam<const char*> {};

// A runtime being repaired may already hold a link (left by an older install or put there by
// hand): nothing is created, deleted or changed through it.
TEST_P(RuntimeOverPlantedLink, NothingOutsideIsTouched) {
    TempDir dir;
    const fs::path root = dir / "runtime" / "home";
    write_file(dir / "outside" / "victim.txt", "player data");
    fs::permissions(dir / "outside" / "victim.txt", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(root);
    fs::create_directory_symlink(dir / "outside", root / "lib");
    corvane::net::ParallelDownloader downloader;
    std::string text = GetParam();
    const std::string hash = corvane::files::sha1_hex("player data");
    text.replace(text.find("HASH"), 4, hash);
    EXPECT_THROW(corvane::gameinstall::install_runtime_files(
                     downloader, nlohmann::json::parse(text), root, "", {}),
                 GameInstallError);
    EXPECT_FALSE(fs::is_symlink(dir / "outside" / "victim.txt"));
    EXPECT_EQ(read_file(dir / "outside" / "victim.txt"), "player data");
    EXPECT_EQ(fs::status(dir / "outside" / "victim.txt").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_FALSE(fs::exists(dir / "outside" / "sub"));
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, RuntimeOverPlantedLink,
    ::testing::Values(R"({"HASH":0,"files":{"lib/victim.txt":{"type":"link","target":"."}}})",
                      R"({"HASH":0,"files":{"lib/sub":{"type":"directory"}}})",
                      R"({"files":{"lib/victim.txt":{"type":"file","executable":true,
            "downloads":{"raw":{"url":"https://127.0.0.1:1/x","sha1":"HASH","size":11}}}}})"),
    [](const auto& info) { return "case" + std::to_string(info.index); });
#endif

} // namespace
