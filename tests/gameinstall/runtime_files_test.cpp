/*
 * Checks that installing a Java runtime from a manifest stays inside the runtime's own folder.
 * Manifests with bad paths, links or file entries are given to the installer, which must throw,
 * and the disk is then inspected for changes. Two situations are covered: a manifest that is
 * itself bad, which must be refused before the first write, and a harmless-looking manifest
 * applied to a folder that already contains a link leading out.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "files/file_hash.h"
#include "gameinstall/install_error.h"
#include "gameinstall/java/runtime_files.h"
#include "net/parallel_downloader.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using corvane::gameinstall::GameInstallError;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;

namespace {

// The parameter is the manifest as JSON text.
class RuntimeManifestEscape : public ::testing::TestWithParam<const char*> {};

TEST_P(RuntimeManifestEscape, IsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    // Two folders deep, so that "../../evil" ends up at "evil" in the temporary folder, where the
    // test can look for it and cleanup still reaches it.
    const fs::path root = dir / "runtime" / "home";
    corvane::net::ParallelDownloader downloader;
    const auto manifest = nlohmann::json::parse(GetParam());
    EXPECT_THROW(corvane::gameinstall::install_runtime_files(downloader, manifest, root, "", {}),
                 GameInstallError);
    // Each manifest also lists a valid "bin" folder. Its absence shows that the whole manifest was
    // checked first, not entry by entry while writing.
    EXPECT_FALSE(fs::exists(root / "bin"));
    EXPECT_FALSE(fs::exists(dir / "evil"));
}

// A link target counts from the folder holding the link: for "bin/java", "../../../evil" goes up
// through the root and "runtime" to the temporary folder. Absolute targets, absolute paths and
// drive letters are refused too, whether or not the host system would treat them as absolute.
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

// Tests with a real file as the target, so that the damage would be visible: creating the last
// link would first have to remove the file in its place.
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
    // Both checks are needed: the first sees a link put in place of the file, the second a change
    // to its content.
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
    // Sets the mode outright, so the later check on the execute bit does not depend on the umask
    // of the machine.
    fs::permissions(dir / "outside" / "victim.txt", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(root);
    // From here on "lib/victim.txt" inside the runtime is the file outside. The path has no ".."
    // in it, so looking at its text alone cannot reveal this.
    fs::create_directory_symlink(dir / "outside", root / "lib");
    corvane::net::ParallelDownloader downloader;
    std::string text = GetParam();
    const std::string hash = corvane::files::sha1_hex("player data");
    // Replaces the first "HASH", whose length is 4. Each manifest must contain the word, because
    // replace throws on a position that was not found. That is why the two without a file entry
    // carry an extra "HASH" key.
    text.replace(text.find("HASH"), 4, hash);
    EXPECT_THROW(corvane::gameinstall::install_runtime_files(
                     downloader, nlohmann::json::parse(text), root, "", {}),
                 GameInstallError);
    EXPECT_FALSE(fs::is_symlink(dir / "outside" / "victim.txt"));
    EXPECT_EQ(read_file(dir / "outside" / "victim.txt"), "player data");
    // Masks out the owner's execute bit, which a manifest entry marked executable would have set
    // through the link.
    EXPECT_EQ(fs::status(dir / "outside" / "victim.txt").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_FALSE(fs::exists(dir / "outside" / "sub"));
}

// The rows try to replace a file, create a folder and change a mode through the link. In the last
// one, hash and size (11 bytes for "player data") match the outside file, so it looks already
// installed and setting the execute bit would be all that is left to do.
INSTANTIATE_TEST_SUITE_P(
    Manifests, RuntimeOverPlantedLink,
    ::testing::Values(R"({"HASH":0,"files":{"lib/victim.txt":{"type":"link","target":"."}}})",
                      R"({"HASH":0,"files":{"lib/sub":{"type":"directory"}}})",
                      R"({"files":{"lib/victim.txt":{"type":"file","executable":true,
            "downloads":{"raw":{"url":"https://127.0.0.1:1/x","sha1":"HASH","size":11}}}}})"),
    [](const auto& info) { return "case" + std::to_string(info.index); });
#endif

} // namespace
