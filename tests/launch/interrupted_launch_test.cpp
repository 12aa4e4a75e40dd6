/*
 * Runs whole launches as a separate probe process against local servers and disturbs them, either
 * by killing the process at a chosen moment or by making one of its folders read-only or full.
 * Both tests begin with an undisturbed launch from the same LaunchServers and keep its file
 * digests as the reference. After a kill, a second launch in the same folders must reach that
 * state; after a write failure, the files that did arrive must match it. Leftover temporary files
 * are looked for in both cases.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include "fixture_game.h"
#include "forge_fixture.h"
#include "launch_probe_run.h"
#include "files/file_hash.h"
#include "standin_community.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// The first path segment is the host the file stands for, which lets one local server play several
// hosts.
const std::string promotions_path =
    "/files.minecraftforge.net/net/minecraftforge/forge/promotions_slim.json";
const std::string mod_name = "kill-test-mod.jar";
const StandInCommunity::Account account{"player@corvane.kr", "비밀 번호",
                                        "5f0c3a1e9d2b4c6a8e7f1d3b5a7c9e0f", "CorvanePlayer"};
const char* const runtime_java = "runtime/java-runtime-gamma/linux/java-runtime-gamma/bin/java";

// Bodies big enough to be cut in half on the way.
std::string filler(const std::string& seed, std::size_t size) {
    // Each line carries the length so far: with the seed "mod " the text begins mod 0, mod 6, mod
    // 12. The same arguments give the same bytes, so a check can rebuild what the server sent. The
    // last line may run a little past size.
    std::string text;
    while (text.size() < size)
        text += seed + std::to_string(text.size()) + "\n";
    return text;
}

// Which served file a kill test holds halfway.
enum class Held {
    nothing,
    injector,
    version_json,
    library,
    asset,
    runtime_file,
    forge_installer,
    mappings,
    mod
};

// Every server a launch talks to, on one local HTTPS server: the community (notice, mods,
// injector, sign-in), the game's hosts and Forge's. One file can be held: its first request
// gets half of its body and then nothing more until released.
class LaunchServers {
public:
    explicit LaunchServers(Held held = Held::nothing)
        : community("공지", filler("injector ", 64 * 1024), account) {
        community.add_mod(mod_name, filler("mod ", 64 * 1024));
        // Registered ahead of the fixtures' own routes, because httplib uses the first pattern
        // that matches. Registered later, the file would be served whole by its ordinary route and
        // nothing would be held.
        if (held != Held::nothing) {
            const auto [path, bytes] = held_file(held);
            // Get takes a regular expression, so the dots of a path such as
            // /mods/kill-test-mod.jar are escaped to match themselves.
            std::string pattern;
            for (char c : path)
                pattern += c == '.' ? std::string("\\.") : std::string(1, c);
            server.routes().Get(
                pattern, [this, bytes](const httplib::Request&, httplib::Response& response) {
                    // The reference launch comes before arm(), and the short circuit then leaves
                    // m_used untouched. Once armed, exchange lets exactly one request through to
                    // the held branch, even if several arrive together; later ones get the file
                    // whole.
                    if (!m_armed || m_used.exchange(true)) {
                        response.set_content(bytes, "application/octet-stream");
                        return;
                    }
                    // The full length is announced, so after half of it the client still waits for
                    // the rest.
                    response.set_content_provider(
                        bytes.size(), "application/octet-stream",
                        [this, bytes](std::size_t, std::size_t, httplib::DataSink& sink) {
                            sink.write(bytes.data(), bytes.size() / 2);
                            std::unique_lock lock(m_mutex);
                            // Set once the half has been written, so held() tells the test that
                            // the bytes are on their way.
                            m_held = true;
                            m_changed.notify_all();
                            m_changed.wait(lock, [this] { return m_released; });
                            // false ends the response short of its announced length, so the held
                            // request is not completed even after release().
                            return false;
                        });
                });
        }
        community.serve(server.routes(), server.base_url());
        game.serve(server);
        forge.serve(server);
        server.routes().Get(
            promotions_path, [](const httplib::Request&, httplib::Response& response) {
                response.set_content(
                    R"({"promos":{"1.20.1-latest":"99.0.1","1.20.1-recommended":"99.0.1"}})",
                    "application/json");
            });
        server.start();
    }
    // Runs before the members are destroyed, so a handler still waiting is let go before the
    // server is torn down.
    ~LaunchServers() { release(); }

    // From now on the held file's next request is held.
    void arm() { m_armed = true; }
    bool held() {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    HttpsTestServer server;
    FixtureGame game;
    ForgeFixture forge{game};
    StandInCommunity community;

private:
    // Gives the route and the complete body of the file to hold. If no runtime file ends in
    // /notes.txt, the search falls through to the exception instead of silently holding nothing.
    std::pair<std::string, std::string> held_file(Held held) const {
        auto served = [&](const std::string& path) {
            return std::make_pair(path, game.files().at(path));
        };
        switch (held) {
        case Held::injector:
            return {"/1/orvel/authlib-injector.jar", filler("injector ", 64 * 1024)};
        case Held::version_json:
            return served(game.served_version_json());
        case Held::library:
            return served(game.served_library());
        case Held::asset: {
            // The first object in the index is taken; its URL is the first two hash digits, then
            // the whole hash.
            const std::string hash =
                game.asset_index()["objects"].begin()->at("hash").get<std::string>();
            return served("/resources.download.minecraft.net/" + hash.substr(0, 2) + "/" + hash);
        }
        case Held::runtime_file:
            for (const auto& [path, bytes] : game.files())
                if (path.ends_with("/notes.txt"))
                    return {path, bytes};
            break;
        case Held::forge_installer:
            return {forge.served_installer(), forge.installer_jar()};
        case Held::mappings:
            return served(game.served_client_mappings());
        case Held::mod:
            return {"/mods/" + mod_name, filler("mod ", 64 * 1024)};
        case Held::nothing:
            break;
        }
        throw std::logic_error("no such held file");
    }

    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_used{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

// The folders of one launcher: the game's, the injector's and its temporary folder.
struct LauncherFolders {
    TempDir root;
    ProbeFolders probe{root / "work", root / "game", root / "temp"};

    LauncherFolders() {
        for (const auto& folder : {probe.working_dir, probe.game_dir, probe.temp_dir})
            fs::create_directories(folder);
    }
};

// What the launcher wrote, file by file; the fixture tools' own journal is left out, since it
// records every run.
std::map<std::string, std::string> installed(const fs::path& folder, const fs::path& temp_dir) {
    auto digest = tree_digest(folder, temp_dir);
    digest.erase("processors.txt");
    return digest;
}

// Returns text, not a flag, so a comparison with "" prints the paths that were left.
std::string leftovers_text(const ProbeFolders& folders) {
    std::string text;
    for (const auto& folder : {folders.working_dir, folders.game_dir, folders.temp_dir})
        for (const auto& path : launcher_leftovers(folder))
            text += path.string() + "\n";
    return text;
}

bool has_partial_file(const fs::path& folder) {
    // rfind with position 0 is a starts-with check. Folders do not count, because the test waits
    // for a file that shows the body has begun to arrive.
    for (const auto& path : launcher_leftovers(folder))
        if (fs::is_regular_file(path) && path.filename().string().rfind(".corvane-", 0) == 0)
            return true;
    return false;
}

// What a launch that nobody killed installs from the same servers (the Forge installer is put
// together at test time, so its bytes differ between fixtures).
struct Reference {
    std::map<std::string, std::string> game;
    std::map<std::string, std::string> working;
};

// Installs into folders of its own that vanish on return, so what is kept is digests, not paths. A
// failure is thrown, since ASSERT cannot be used in a function that returns a value.
Reference launch_once(const LaunchServers& servers) {
    LauncherFolders folders;
    ProbeProcess probe(servers.server.base_url(), servers.server.ca_file(), folders.probe,
                       account.email, account.password);
    const int status = probe.wait_for_exit();
    if (status != 0)
        throw std::runtime_error("the reference launch failed:\n" + probe.output());
    return Reference{installed(folders.probe.game_dir, folders.probe.temp_dir),
                     installed(folders.probe.working_dir, folders.probe.temp_dir)};
}

// Checks the files that the fixtures say outright, then every file against a launch that was
// never killed, then that nothing of the launcher's own is left behind.
void expect_complete_installation(const LaunchServers& servers, const ProbeFolders& folders,
                                  const Reference& reference) {
    const fs::path& game = folders.game_dir;
    EXPECT_EQ(read_file(game / "versions/1.20.1/1.20.1.json"), servers.game.version_bytes());
    const std::string forge_id = ForgeFixture::version_id;
    EXPECT_EQ(read_file(game / "versions" / forge_id / (forge_id + ".json")),
              servers.forge.version_bytes());
    EXPECT_EQ(read_file(game / "libraries" / FixtureGame::library_path),
              servers.game.library_jar());
    EXPECT_EQ(read_file(game / runtime_java), servers.game.java_wrapper());
    EXPECT_EQ(read_file(folders.working_dir / "authlib-injector.jar"),
              filler("injector ", 64 * 1024));
    EXPECT_EQ(read_file(game / "mods" / mod_name), filler("mod ", 64 * 1024));
    // An object's file name is the SHA-1 of its content, so hashing the file must give its own
    // name back.
    for (const auto& [name, object] : servers.game.asset_index()["objects"].items()) {
        const std::string hash = object["hash"];
        const fs::path path = game / "assets/objects" / hash.substr(0, 2) / hash;
        ASSERT_TRUE(fs::is_regular_file(path)) << name;
        EXPECT_EQ(fs::file_size(path), object["size"].get<std::uint64_t>()) << name;
        EXPECT_EQ(files::sha1_hex(read_file(path)), hash) << name;
    }
    EXPECT_EQ(digest_differences(installed(game, folders.temp_dir), reference.game), "");
    EXPECT_EQ(
        digest_differences(installed(folders.working_dir, folders.temp_dir), reference.working),
        "");
    EXPECT_EQ(leftovers_text(folders), "");
}

// Says how the moment of the kill is found: stop_at is tried first, then running_tool, then held,
// and a row fills in one of the three.
struct KillPhase {
    std::string name;
    Held held = Held::nothing;
    std::string stop_at;                 // a write only the probe itself can see
    std::string running_tool;            // a Forge tool's command line holds this while it runs
    std::string leftover_in;             // where the killed run leaves a partial file ("" for none)
    bool forge_installed_before = false; // the phase comes after the installation
};

void PrintTo(const KillPhase& phase, std::ostream* out) {
    *out << phase.name;
}

class KilledLaunch : public ::testing::TestWithParam<KillPhase> {};

TEST_P(KilledLaunch, TheNextLaunchCompletesAndLeavesNothingBehind) {
    const KillPhase& phase = GetParam();
    LaunchServers servers(phase.held);
    // Has to run before arm(): it would otherwise be the launch that gets the held file, and would
    // not complete.
    const Reference reference = launch_once(servers);
    servers.arm();
    LauncherFolders folders;
    const ProbeFolders& probe_folders = folders.probe;
    {
        ProbeProcess killed(servers.server.base_url(), servers.server.ca_file(), probe_folders,
                            account.email, account.password, phase.stop_at);
        if (!phase.stop_at.empty()) {
            ASSERT_TRUE(killed.wait_for_output("stopped")) << killed.output();
        } else if (!phase.running_tool.empty()) {
            ASSERT_TRUE(killed.wait_until([&] {
                return group_runs(killed.pid(), phase.running_tool);
            })) << killed.output();
        } else {
            ASSERT_TRUE(killed.wait_until([&] { return servers.held(); })) << killed.output();
        }
        if (!phase.leftover_in.empty()) {
            // "working" is the one name for a folder outside the game's; the others are relative
            // to the game folder, and "." is that folder itself.
            const fs::path folder = phase.leftover_in == "working"
                                        ? probe_folders.working_dir
                                        : probe_folders.game_dir / phase.leftover_in;
            // Half the body is on its way: the partial file shows it has arrived.
            ASSERT_TRUE(killed.wait_until([&] { return has_partial_file(folder); }))
                << killed.output();
        }
        killed.kill_all();
        // Expects -1, not an exit status: a probe that had finished normally before the kill would
        // fail here.
        EXPECT_EQ(killed.wait_for_exit(), -1);
    }
    // Lets a waiting handler go. The held file counts as used, so the next launch receives it
    // whole.
    servers.release();
    // Killed in the middle: nothing counts as installed yet.
    EXPECT_EQ(fs::exists(probe_folders.game_dir / "versions" / ForgeFixture::version_id /
                         (std::string(ForgeFixture::version_id) + ".json")),
              phase.forge_installed_before);
    if (!phase.running_tool.empty()) {
        EXPECT_NE(leftovers_text(probe_folders).find("corvane-forge-"), std::string::npos)
            << "a Forge tool runs while its temporary folder exists";
    }

    // Same folders, no stop_at and nothing cleaned up in between: the second launch has to deal
    // with what the first left.
    ProbeProcess again(servers.server.base_url(), servers.server.ca_file(), probe_folders,
                       account.email, account.password);
    ASSERT_EQ(again.wait_for_exit(), 0) << again.output();
    EXPECT_NE(again.output().find("command:"), std::string::npos) << again.output();
    expect_complete_installation(servers, probe_folders, reference);
}

// A row with an empty folder name skips the wait for a partial file. The mod row alone expects the
// Forge version file after the kill, because its phase comes once Forge is installed.
INSTANTIATE_TEST_SUITE_P(
    EveryPhase, KilledLaunch,
    ::testing::Values(KillPhase{"settings_save", Held::nothing, "settings", "", "."},
                      KillPhase{"injector", Held::injector, "", "", "working"},
                      KillPhase{"version_json", Held::version_json, "", "", ""},
                      KillPhase{"libraries", Held::library, "", "", "libraries"},
                      KillPhase{"assets", Held::asset, "", "", "assets"},
                      KillPhase{"runtime_download", Held::runtime_file, "", "", "runtime"},
                      KillPhase{"runtime_unpacking", Held::nothing, "runtime-unpack", "",
                                "runtime"},
                      KillPhase{"forge_installer", Held::forge_installer, "", "", "libraries"},
                      KillPhase{"forge_mappings_processor", Held::mappings, "", "", "libraries"},
                      KillPhase{"forge_merge_processor", Held::nothing, "", "MERGE_MAPPING", ""},
                      KillPhase{"forge_split_processor", Held::nothing, "", "JarSplitter", ""},
                      KillPhase{"forge_patch_processor", Held::nothing, "", "BinPatcher", ""},
                      KillPhase{"mod", Held::mod, "", "", "mods", true}),
    [](const ::testing::TestParamInfo<KillPhase>& info) { return info.param.name; });

// A small tmpfs of the test's own, mounted over a folder for one test (root only).
class SmallDisk {
public:
    static bool can_mount() { return geteuid() == 0; }

    explicit SmallDisk(const fs::path& folder) : m_folder(folder) {
        m_mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4m") == 0;
        // The reason is copied at once, before another call can change errno.
        if (!m_mounted)
            m_failure = std::strerror(errno);
    }
    ~SmallDisk() {
        // MNT_DETACH takes the mount out of the tree even if a file on it is still open.
        if (m_mounted)
            umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    const std::string& failure() const { return m_failure; }

    // Fills the disk until only about `room` bytes are left.
    void fill(std::size_t room) {
        const std::string block(4096, 'x');
        std::ofstream filler(m_folder / "filler", std::ios::binary);
        // 1024 blocks of 4096 bytes are 4 MiB, the size of the whole disk, so the loop goes on
        // until the disk is full or a write fails.
        for (int i = 0; i < 1024 && filler; ++i)
            filler.write(block.data(), block.size());
        filler.close();
        const auto size = fs::file_size(m_folder / "filler");
        // Shortening the file gives back room bytes. The size was asked of the file system, since
        // the last write may have been cut short, and a file no bigger than room is emptied, which
        // keeps the unsigned subtraction from wrapping.
        fs::resize_file(m_folder / "filler", size > room ? size - room : 0);
    }
    bool make_read_only() {
        // MS_REMOUNT changes the flags of the existing mount, so what is on it stays.
        return mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    fs::path m_folder;
    bool m_mounted = false;
    std::string m_failure;
};

enum class Trouble { read_only, full };

struct TroubledFolder {
    std::string name;
    std::string folder; // "game", "working", "temp" or "mods"
    Trouble trouble;
    std::size_t room; // bytes left on a full disk
    // Lines (by their start) that must report the failure with its cause.
    std::vector<std::string> failures;
    int exit_status = 1; // a mod that cannot be written does not stop the launch
};

void PrintTo(const TroubledFolder& row, std::ostream* out) {
    *out << row.name;
}

class TroubledLaunch : public ::testing::TestWithParam<TroubledFolder> {};

// Every writer of a launch on a folder it cannot write to: a clear failure naming the cause,
// nothing half-written under a final name and no partial file left.
TEST_P(TroubledLaunch, FailsClearlyAndLeavesNothingHalfWritten) {
    const TroubledFolder& row = GetParam();
    if (!SmallDisk::can_mount() && row.trouble == Trouble::full)
        GTEST_SKIP() << "a full disk needs a tmpfs of the test's own, which only root can mount";
    LaunchServers servers;
    const Reference reference = launch_once(servers);
    LauncherFolders folders;
    const fs::path target = row.folder == "game"      ? folders.probe.game_dir
                            : row.folder == "working" ? folders.probe.working_dir
                            : row.folder == "mods"    ? folders.probe.game_dir / "mods"
                                                      : folders.probe.temp_dir;
    // The mods folder does not exist yet, and both a mount and a permission change need it.
    fs::create_directories(target);
    // Declared after folders, so the disk is unmounted before the temporary root is deleted.
    std::optional<SmallDisk> disk;
    if (SmallDisk::can_mount()) {
        disk.emplace(target);
        if (!disk->mounted())
            GTEST_SKIP() << "root, but this system refused to mount a tmpfs for the test ("
                         << disk->failure() << ")";
        if (row.trouble == Trouble::full)
            disk->fill(row.room);
        else
            ASSERT_TRUE(disk->make_read_only());
    } else {
        // Read and execute let the probe list and enter the folder but not create files in it.
        // Root ignores these bits, which is why it gets a mount instead.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_exec);
    }

    ProbeProcess probe(servers.server.base_url(), servers.server.ca_file(), folders.probe,
                       account.email, account.password);
    EXPECT_EQ(probe.wait_for_exit(), row.exit_status) << probe.output();
    // The text depends on how the trouble was made: a read-only mount and missing permissions are
    // different errors to the system.
    const std::string reason = row.trouble == Trouble::full ? "디스크 공간이 부족합니다"
                               : SmallDisk::can_mount()     ? "읽기 전용 디스크입니다"
                                                            : "권한이 없습니다";
    // The added newline lets the first line be found like the others, by a newline and its start.
    const std::string output = "\n" + probe.output();
    for (const std::string& start : row.failures) {
        const auto at = output.find("\n" + start);
        ASSERT_NE(at, std::string::npos) << start << " in" << output;
        // at is the newline before the line, so the text begins at at + 1. If no newline follows,
        // the length comes out larger than the rest and substr stops at the end.
        const std::string line = output.substr(at + 1, output.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find(reason), std::string::npos) << line;
    }
    EXPECT_EQ(leftovers_text(folders.probe), "");
    // The Forge version file must be there exactly when the launch succeeded, so a failed launch
    // does not leave a version that looks installed.
    EXPECT_EQ(fs::exists(folders.probe.game_dir / "versions" / ForgeFixture::version_id /
                         (std::string(ForgeFixture::version_id) + ".json")),
              row.exit_status == 0);
    // Whatever did reach its final name is whole.
    for (const auto& [path, digest] : installed(folders.probe.game_dir, folders.probe.temp_dir)) {
        // filler is the test's own file and also turns up as mods/filler, hence the check by
        // ending.
        if (path.ends_with("filler") || path == "launcher_settings.json")
            continue;
        // Files missing here are accepted, since the launch may have stopped early, but one that
        // the reference lacks or that has other bytes is not.
        const auto expected = reference.game.find(path);
        ASSERT_NE(expected, reference.game.end()) << path;
        EXPECT_EQ(digest, expected->second) << path;
    }
    // Deleting what is in the folder needs write permission, so it is given back for the cleanup.
    if (!SmallDisk::can_mount())
        fs::permissions(target, fs::perms::owner_all);
}

// The injector and the mod are at least 64 KiB, so 32 KiB of room cannot hold either of them
// whole. With no room in the game folder saving the settings fails too, and two lines are
// expected; with 96 KiB the row asks for the launch's own error alone.
INSTANTIATE_TEST_SUITE_P(
    EveryWriter, TroubledLaunch,
    ::testing::Values(
        TroubledFolder{"read_only_game_folder",
                       "game",
                       Trouble::read_only,
                       0,
                       {"런처 구성 데이터 저장 오류: ", "error: "}},
        TroubledFolder{"read_only_injector_folder", "working", Trouble::read_only, 0, {"error: "}},
        TroubledFolder{"read_only_temporary_folder", "temp", Trouble::read_only, 0, {"error: "}},
        TroubledFolder{"read_only_mods_folder", "mods", Trouble::read_only, 0, {"지정 모드 ("}, 0},
        TroubledFolder{"full_game_disk", "game", Trouble::full, 96 * 1024, {"error: "}},
        TroubledFolder{"full_settings_disk",
                       "game",
                       Trouble::full,
                       0,
                       {"런처 구성 데이터 저장 오류: ", "error: "}},
        TroubledFolder{"full_injector_disk", "working", Trouble::full, 32 * 1024, {"error: "}},
        TroubledFolder{"full_temporary_disk", "temp", Trouble::full, 0, {"error: "}},
        TroubledFolder{"full_mods_disk", "mods", Trouble::full, 32 * 1024, {"지정 모드 ("}, 0}),
    [](const ::testing::TestParamInfo<TroubledFolder>& info) { return info.param.name; });

} // namespace
} // namespace corvane::testing
