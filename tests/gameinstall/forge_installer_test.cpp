#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <sstream>

#include "files/file_hash.h"
#include "fixture_game.h"
#include "forge_fixture.h"
#include "gameinstall/forge/forge_installer.h"
#include "gameinstall/game_installer.h"
#include "gameinstall/install_error.h"
#include "gameinstall/launch_command.h"
#include "gameinstall/version/installed_versions.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace corvane::gameinstall;
using corvane::platform::HostSystem;
using corvane::testing::FixtureGame;
using corvane::testing::ForgeFixture;
using corvane::testing::ForgeFixtureOptions;
using corvane::testing::HttpsTestServer;
using corvane::testing::read_file;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

ForgeFixtureOptions with_options(const std::function<void(ForgeFixtureOptions&)>& change) {
    ForgeFixtureOptions options;
    change(options);
    return options;
}

const HostSystem linux_x64{"linux", "x86_64", "6.1.0"};

struct Recorder {
    std::vector<std::string> statuses;
    InstallerCallbacks callbacks() {
        return {[this](const std::string& text) { statuses.push_back(text); }, [](int) {},
                [](int) {}};
    }
};

std::vector<std::string> installed_ids(const fs::path& game_directory) {
    std::vector<std::string> ids;
    for (const auto& version : installed_versions(game_directory))
        ids.push_back(version.id);
    return ids;
}

// Starts the command without a shell and waits for it, as the launcher starts its tools.
int run(const std::vector<std::string>& command) {
    const auto result = corvane::platform::run_captured(command);
    return result.exited ? result.exit_code : -1;
}

// "key\tvalue" lines; keys that repeat (arg, kept) collect every value in order.
std::multimap<std::string, std::string> report_of(const std::string& text) {
    std::multimap<std::string, std::string> report;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos)
            report.emplace(line.substr(0, tab), line.substr(tab + 1));
    }
    return report;
}

std::vector<std::string> values(const std::multimap<std::string, std::string>& report,
                                const std::string& key) {
    std::vector<std::string> result;
    auto [first, last] = report.equal_range(key);
    for (auto it = first; it != last; ++it)
        result.push_back(it->second);
    return result;
}

std::string one(const std::multimap<std::string, std::string>& report, const std::string& key) {
    const auto found = report.find(key);
    return found == report.end() ? "<missing>" : found->second;
}

std::string after(const std::vector<std::string>& args, const std::string& flag) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag)
            return args[i + 1];
    return "<missing>";
}

class ForgeInstallerTest : public ::testing::Test {
protected:
    explicit ForgeInstallerTest(ForgeFixtureOptions options = {}) : forge(game, options) {}

    void SetUp() override {
        game.serve(server);
        forge.serve(server);
        server.start();
    }

    GameSources sources() const {
        GameSources sources;
        sources.mirror_base = server.base_url();
        sources.transfer.client.ca_bundle = server.ca_file();
        sources.transfer.first_backoff = std::chrono::milliseconds(10);
        return sources;
    }

    void install_forge(Recorder& recorder) {
        GameInstaller installer(sources(), linux_x64);
        ForgeInstaller forge_installer(installer);
        forge_installer.install_forge_version(ForgeFixture::build, game_directory,
                                              recorder.callbacks());
    }

    // Installs and gives the player's message of the failure.
    std::string failed_install() {
        Recorder recorder;
        try {
            install_forge(recorder);
        } catch (const GameInstallError& error) {
            return error.what();
        }
        ADD_FAILURE() << "the install did not fail";
        return "";
    }

    fs::path forge_json() const {
        return game_directory / "versions" / ForgeFixture::version_id /
               (std::string(ForgeFixture::version_id) + ".json");
    }
    std::string journal() const {
        const fs::path path = game_directory / "processors.txt";
        return fs::exists(path) ? read_file(path) : "";
    }

    FixtureGame game;
    ForgeFixture forge;
    HttpsTestServer server;
    TempDir dir;
    fs::path game_directory = dir / "game dir";
};

TEST_F(ForgeInstallerTest, InstallsFromEmptyAndTheCommandStartsTheBootMain) {
    Recorder recorder;
    GameInstaller installer(sources(), linux_x64);
    ForgeInstaller forge_installer(installer);
    installer.install_game_version("1.20.1", game_directory, recorder.callbacks());
    forge_installer.install_forge_version(ForgeFixture::build, game_directory,
                                          recorder.callbacks());

    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1", ForgeFixture::version_id));
    EXPECT_EQ(read_file(forge_json()), forge.version_bytes());
    EXPECT_THAT(recorder.statuses, Contains(std::string(ForgeFixture::version_id) + " 설치 완료"));

    // The client processors ran in order; the server ones and DOWNLOAD_MOJMAPS did not.
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\npatch\n");
    EXPECT_FALSE(fs::exists(game_directory / "server-ran.txt"));
    EXPECT_EQ(read_file(game_directory / ForgeFixture::mojmaps_path), game.client_mappings());
    EXPECT_EQ(game.served(game.served_client_mappings()), 1);
    EXPECT_EQ(read_file(game_directory / ForgeFixture::slim_path), game.client_jar());

    // The patch step got every kind of argument filled in.
    const auto patched = report_of(read_file(game_directory / ForgeFixture::patched_path));
    const auto args = values(patched, "arg");
    const fs::path root = fs::absolute(game_directory).lexically_normal();
    EXPECT_EQ(after(args, "--info"), "1.20.1|client|20230612.114412|{quoted}|{x}");
    EXPECT_EQ(after(args, "--root"), root.string());
    EXPECT_EQ(after(args, "--libs"), (root / "libraries").string());
    EXPECT_EQ(after(args, "--game"), (root / "versions/1.20.1/1.20.1.jar").string());
    EXPECT_EQ(after(args, "--clean"), (root / ForgeFixture::slim_path).string());
    EXPECT_EQ(after(args, "--tool"),
              (root / "libraries/corvane/fixture/forge/help/1.0/help-1.0.jar").string());
    EXPECT_EQ(read_file(after(args, "--from")), forge.installer_jar());
    EXPECT_EQ(one(patched, "patch"), "fixture binary patch");
    EXPECT_EQ(one(patched, "clean-size"), std::to_string(game.client_jar().size()));
    // The file taken out of the installer for the step is gone again.
    EXPECT_FALSE(fs::exists(after(args, "--apply")));

    // Libraries packed in the installer were taken from it (their URLs are not served); the
    // others were fetched once; the game jar was copied, not fetched again.
    EXPECT_EQ(read_file(game_directory / ForgeFixture::boot_path),
              read_file(FORGE_FIXTURE_BOOT_JAR));
    EXPECT_EQ(read_file(game_directory / ForgeFixture::loader_path),
              read_file(FORGE_FIXTURE_LOADER_JAR));
    EXPECT_EQ(forge.served(forge.served_installer()), 1);
    EXPECT_EQ(game.served(game.served_client_jar()), 1);
    const fs::path forge_jar = game_directory / "versions" / ForgeFixture::version_id /
                               (std::string(ForgeFixture::version_id) + ".jar");
    EXPECT_EQ(read_file(forge_jar), game.client_jar());

    // The command for the Forge id starts the stand-in boot main from the module path.
    LaunchOptions options{"Steve", "0123456789abcdef0123456789abcdef", "token-1", {"-Xmx1G"}};
    const auto command =
        build_launch_command(ForgeFixture::version_id, game_directory, options, linux_x64);
    ASSERT_EQ(run(command), 0);
    const auto report = report_of(read_file(game_directory / "forge-received.txt"));
    EXPECT_EQ(one(report, "module"), "corvane.fixture.boot");
    EXPECT_EQ(one(report, "opened"), "true");
    EXPECT_EQ(one(report, "exported"), "true");
    EXPECT_EQ(one(report, "loader"), "fixture loader");
    const auto properties = values(report, "prop");
    const std::string libraries = (root / "libraries").string();
    EXPECT_THAT(properties, Contains("jdk.module.path\t" + libraries + "/" +
                                     "corvane/fixture/forge/boot/1.0/boot-1.0.jar:" + libraries +
                                     "/corvane/fixture/forge/loader/1.0/loader-1.0.jar"));
    EXPECT_THAT(properties, Contains("ignoreList\tboot,loader," +
                                     std::string(ForgeFixture::version_id) + ".jar"));
    EXPECT_THAT(properties, Contains("libraryDirectory\t" + libraries));
    EXPECT_THAT(properties, Contains(HasSubstr("java.class.path\t")));
    EXPECT_THAT(one(report, "prop"), Not(HasSubstr("${")));
    std::string classpath;
    for (const auto& property : properties)
        if (property.rfind("java.class.path\t", 0) == 0)
            classpath = property.substr(16);
    EXPECT_THAT(classpath, HasSubstr(fs::absolute(forge_jar).lexically_normal().string()));
    EXPECT_THAT(classpath, Not(HasSubstr("versions/1.20.1/1.20.1.jar")));
    // The ignoreList leaves the game jar off, as Forge's boot launcher does.
    for (const auto& kept : values(report, "kept"))
        EXPECT_THAT(kept, Not(HasSubstr("/versions/"))) << kept;
    const auto game_args = values(report, "arg");
    EXPECT_EQ(after(game_args, "--gameDir"), root.string());
    EXPECT_EQ(after(game_args, "--username"), "Steve");
    EXPECT_EQ(after(game_args, "--launchTarget"), "forgeclient");
    EXPECT_EQ(after(game_args, "--version"), ForgeFixture::version_id);

    // Again: nothing fetched, no processor run.
    const int served_before = game.served_total() + forge.served_total();
    Recorder again;
    forge_installer.install_forge_version(ForgeFixture::build, game_directory, again.callbacks());
    EXPECT_EQ(game.served_total() + forge.served_total(), served_before);
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\npatch\n");
    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1", ForgeFixture::version_id));
}

TEST_F(ForgeInstallerTest, InstallsTheGameVersionFirstAndRepairsADeclaredOutput) {
    Recorder recorder;
    install_forge(recorder); // on an empty directory: vanilla comes first
    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1", ForgeFixture::version_id));
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\npatch\n");

    // A declared output went bad: the processors run again, the cached split step excepted
    // only when its files are right.
    fs::remove(game_directory / ForgeFixture::extra_path);
    install_forge(recorder);
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\npatch\ntools MERGE_MAPPING\nsplit\npatch\n");
    EXPECT_TRUE(fs::exists(game_directory / ForgeFixture::extra_path));
}

// Every change of the bar, as (maximum, value) after each value told.
struct BarRecorder : Recorder {
    std::vector<std::pair<int, int>> bar;
    int maximum = 0;
    InstallerCallbacks callbacks() {
        return {[this](const std::string& text) { statuses.push_back(text); },
                [this](int value) { bar.emplace_back(maximum, value); },
                [this](int value) { maximum = value; }};
    }
};

std::string served_asset(const FixtureGame& game) {
    const std::string hash = game.asset_index()["objects"].begin().value()["hash"];
    return "/resources.download.minecraft.net/" + hash.substr(0, 2) + "/" + hash;
}

// Told which Forge follows, the game's install lays it over in the same go: Forge's files come
// in with the game's, and its processors run while the game's assets still come in. The server
// holds an asset object until the last processor's output is there, which a launcher running
// them after the download never gets to. One bar covers the files and the processors.
TEST_F(ForgeInstallerTest, TheGameInstallLaysForgeOverWithItsProcessorsBesideTheAssets) {
    const fs::path patched = game_directory / ForgeFixture::patched_path;
    const auto patched_meanwhile =
        server.hold_until(served_asset(game), [patched] { return fs::exists(patched); });
    BarRecorder recorder;
    GameInstaller installer(sources(), linux_x64);
    ForgeInstaller forge_installer(installer);
    forge_installer.install_game_version_with_forge("1.20.1", ForgeFixture::build, game_directory,
                                                    recorder.callbacks());
    EXPECT_TRUE(*patched_meanwhile);
    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1", ForgeFixture::version_id));
    EXPECT_EQ(read_file(forge_json()), forge.version_bytes());
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\npatch\n");
    EXPECT_EQ(read_file(game_directory / ForgeFixture::mojmaps_path), game.client_mappings());

    // While files came in, the text told the processors' count beside theirs; the bar, in
    // thousandths for both, never went back and ended full.
    EXPECT_THAT(recorder.statuses,
                Contains(::testing::AllOf(::testing::StartsWith("게임 파일 다운로드 중 ("),
                                          HasSubstr(" · Forge 설치 작업 실행 중 ("))));
    std::vector<int> shared;
    for (const auto& [maximum, value] : recorder.bar)
        if (maximum == 1000)
            shared.push_back(value);
    ASSERT_FALSE(shared.empty());
    EXPECT_TRUE(std::is_sorted(shared.begin(), shared.end()));
    EXPECT_EQ(shared.back(), 1000);
    for (const auto& [maximum, value] : recorder.bar)
        EXPECT_LE(value, maximum);

    // The Forge install after it finds everything complete: nothing fetched, nothing run, and
    // the bar, full since the work's end, stays full through the checks.
    const int served_before = game.served_total() + forge.served_total();
    forge_installer.install_forge_version(ForgeFixture::build, game_directory,
                                          recorder.callbacks());
    const auto full = std::find(recorder.bar.begin(), recorder.bar.end(), std::pair{1000, 1000});
    ASSERT_NE(full, recorder.bar.end());
    for (auto it = full; it != recorder.bar.end(); ++it)
        EXPECT_EQ(it->second, it->first);
    EXPECT_EQ(game.served_total() + forge.served_total(), served_before);
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\npatch\n");
    EXPECT_EQ(forge.served(forge.served_installer()), 1);
    EXPECT_EQ(forge.served(forge.served_installer_sha1()), 1);
    EXPECT_EQ(game.served(game.served_client_mappings()), 1);
}

// The installer is known to be needed from the start: it comes in while the game version's
// metadata does, not before it. The server holds the installer's checksum until the version
// manifest has been asked for, which a launcher fetching one after the other never does.
TEST_F(ForgeInstallerTest, TheInstallerComesInBesideTheGameVersionsMetadata) {
    const auto manifest_asked_meanwhile =
        server.hold_until_requested(forge.served_installer_sha1(), game.served_manifest());
    Recorder recorder;
    GameInstaller installer(sources(), linux_x64);
    ForgeInstaller forge_installer(installer);
    forge_installer.install_game_version_with_forge("1.20.1", ForgeFixture::build, game_directory,
                                                    recorder.callbacks());
    EXPECT_TRUE(*manifest_asked_meanwhile);
    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1", ForgeFixture::version_id));
    EXPECT_EQ(read_file(game_directory / ForgeFixture::loader_path),
              read_file(FORGE_FIXTURE_LOADER_JAR));
    EXPECT_EQ(forge.served(forge.served_installer()), 1);
}

// The runtime's index leads the download like the asset index, also beside the files that
// Forge's processors wait for (which go before the bulk): with one transfer at a time the
// server is asked for it before the client's mappings, the processors' biggest input.
TEST_F(ForgeInstallerTest, TheRuntimesIndexGoesBeforeTheFilesTheProcessorsWaitFor) {
    GameSources one_at_a_time = sources();
    one_at_a_time.transfer.max_parallel = 1;
    Recorder recorder;
    GameInstaller installer(one_at_a_time, linux_x64);
    ForgeInstaller forge_installer(installer);
    forge_installer.install_game_version_with_forge("1.20.1", ForgeFixture::build, game_directory,
                                                    recorder.callbacks());
    std::vector<std::string> asked;
    for (const auto& request : server.requests())
        asked.push_back(request.path);
    const auto position = [&](const std::string& path) {
        return std::find(asked.begin(), asked.end(), path) - asked.begin();
    };
    const std::string runtime_index = "/piston-meta.mojang.com/v1/products/java-runtime/"
                                      "2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
    ASSERT_LT(position(game.served_client_mappings()), static_cast<long>(asked.size()));
    EXPECT_LT(position(runtime_index), position(game.served_client_mappings()));
}

// The processors' count joins the text once the first of them has started, not while they wait
// for their files: the server holds the mappings, which they need, until the download's count
// has been shown.
TEST_F(ForgeInstallerTest, TheProcessorsCountIsShownOnceTheyHaveBegun) {
    auto count_shown = std::make_shared<std::atomic<bool>>(false);
    const auto shown_meanwhile = server.hold_until(game.served_client_mappings(),
                                                   [count_shown] { return count_shown->load(); });
    std::vector<std::string> statuses;
    const InstallerCallbacks callbacks{[&](const std::string& text) {
                                           statuses.push_back(text);
                                           if (text.rfind("게임 파일 다운로드 중 (", 0) == 0)
                                               *count_shown = true;
                                       },
                                       [](int) {}, [](int) {}};
    GameInstaller installer(sources(), linux_x64);
    ForgeInstaller forge_installer(installer);
    forge_installer.install_game_version_with_forge("1.20.1", ForgeFixture::build, game_directory,
                                                    callbacks);
    EXPECT_TRUE(*shown_meanwhile);
    const auto first = std::find_if(statuses.begin(), statuses.end(), [](const std::string& text) {
        return text.rfind("게임 파일 다운로드 중 (", 0) == 0;
    });
    ASSERT_NE(first, statuses.end());
    EXPECT_THAT(*first, Not(HasSubstr("Forge 설치 작업")));
    EXPECT_THAT(statuses, Contains(HasSubstr("Forge 설치 작업 실행 중 (")));
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\npatch\n");
}

bool has_partial_files(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().rfind(".corvane-", 0) == 0)
            return true;
    return false;
}

class ForgeProcessorFailsOnce : public ForgeInstallerTest {
protected:
    ForgeProcessorFailsOnce()
        : ForgeInstallerTest(with_options([](auto& o) {
              o.patcher_exit_code = 5;
              o.patcher_fail_marker = "{ROOT}/patch-fails-once";
          })) {}
};

// A processor that fails beside the game's download does not stop it: the game version's files
// all come in and it is installed, Forge is not and leaves nothing half-made, and the next
// Forge install does Forge's part alone. The server holds an asset until the processor has
// failed and its output is gone.
TEST_F(ForgeProcessorFailsOnce, TheGameVersionIsInstalledAndTheNextInstallDoesForgesPart) {
    const fs::path marker = game_directory / "patch-fails-once";
    const fs::path patched = game_directory / ForgeFixture::patched_path;
    write_file(marker, "");
    const auto failed_meanwhile = server.hold_until(served_asset(game), [marker, patched] {
        return !fs::exists(marker) && !fs::exists(patched);
    });
    Recorder recorder;
    GameInstaller installer(sources(), linux_x64);
    ForgeInstaller forge_installer(installer);
    std::string message;
    try {
        forge_installer.install_game_version_with_forge("1.20.1", ForgeFixture::build,
                                                        game_directory, recorder.callbacks());
        ADD_FAILURE() << "the install did not fail";
    } catch (const GameInstallError& error) {
        message = error.what();
    }
    EXPECT_TRUE(*failed_meanwhile);
    EXPECT_THAT(message, HasSubstr("corvane.fixture.forge:binarypatcher:1.0 (종료 코드 5)"));
    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1"));
    EXPECT_EQ(read_file(game_directory / "versions/1.20.1/1.20.1.json"), game.version_bytes());
    for (const auto& [name, object] : game.asset_index()["objects"].items()) {
        const std::string hash = object["hash"];
        EXPECT_TRUE(corvane::files::file_matches(
            game_directory / "assets/objects" / hash.substr(0, 2) / hash, hash))
            << name;
    }
    EXPECT_EQ(recorder.statuses.back(), "1.20.1 설치 완료");
    EXPECT_FALSE(fs::exists(game_directory / "versions" / ForgeFixture::version_id));
    EXPECT_FALSE(fs::exists(patched));
    EXPECT_FALSE(has_partial_files(game_directory));
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\n");

    const int game_served = game.served_total();
    Recorder again;
    forge_installer.install_forge_version(ForgeFixture::build, game_directory, again.callbacks());
    EXPECT_EQ(game.served_total(), game_served);
    EXPECT_EQ(read_file(forge_json()), forge.version_bytes());
    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1", ForgeFixture::version_id));
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\ntools MERGE_MAPPING\npatch\n");
    EXPECT_EQ(again.statuses.back(), std::string(ForgeFixture::version_id) + " 설치 완료");
}

class ForgeProcessorFails : public ForgeInstallerTest {
protected:
    ForgeProcessorFails()
        : ForgeInstallerTest(with_options([](auto& o) { o.patcher_exit_code = 5; })) {}
};

TEST_F(ForgeProcessorFails, FailsWithExitStatusAndOutputAndWritesNoJson) {
    const std::string message = failed_install();
    EXPECT_THAT(message, HasSubstr("corvane.fixture.forge:binarypatcher:1.0"));
    EXPECT_THAT(message, HasSubstr("종료 코드 5"));
    EXPECT_THAT(message, HasSubstr("패치 실패: clean jar checksum mismatch"));
    EXPECT_THAT(message, HasSubstr("patching class 20"));
    EXPECT_THAT(message, Not(HasSubstr("patching class 2\n"))); // only the last lines
    EXPECT_FALSE(fs::exists(forge_json()));
    // What the tool had begun to write is gone: no half-made jar stands under its final name.
    EXPECT_FALSE(fs::exists(game_directory / ForgeFixture::patched_path));
    // The processors ran beside the game version's download, which still ended: the game
    // version is installed, Forge is not.
    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1"));
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\n");

    // Tried again, the install resumes: the split step's outputs are right and it is skipped.
    failed_install();
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\ntools MERGE_MAPPING\n");
}

class ForgePatcherHangs : public ForgeInstallerTest {
protected:
    ForgePatcherHangs()
        : ForgeInstallerTest(with_options([](auto& o) { o.patcher_hangs = true; })) {}
};

// A download that fails while a processor runs stops the processor: the install ends with the
// download's error at once, not when the tool is done, and the tool is gone.
TEST_F(ForgePatcherHangs, AFailedDownloadStopsTheRunningProcessor) {
    const fs::path pid_file = game_directory / "patcher.pid";
    const std::string asset = served_asset(game);
    server.hold_until(asset, [pid_file] { return fs::exists(pid_file); });
    game.corrupt(asset, "not the asset");
    Recorder recorder;
    GameInstaller installer(sources(), linux_x64);
    ForgeInstaller forge_installer(installer);
    std::string message;
    try {
        forge_installer.install_game_version_with_forge("1.20.1", ForgeFixture::build,
                                                        game_directory, recorder.callbacks());
        ADD_FAILURE() << "the install did not fail";
    } catch (const std::exception& error) {
        message = error.what();
    }
    EXPECT_THAT(message, HasSubstr(asset.substr(asset.rfind('/') + 1)));
    ASSERT_TRUE(fs::exists(pid_file));
    EXPECT_FALSE(fs::exists("/proc/" + read_file(pid_file)));
    EXPECT_FALSE(fs::exists(game_directory / ForgeFixture::patched_path)); // its half-made output
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\n");
    EXPECT_THAT(installed_ids(game_directory), ::testing::IsEmpty());
}

class ForgeWrongOutput : public ForgeInstallerTest {
protected:
    ForgeWrongOutput()
        : ForgeInstallerTest(with_options([](auto& o) { o.wrong_extra_sha1 = true; })) {}
};

TEST_F(ForgeWrongOutput, DeletesTheOutputAndFails) {
    const std::string message = failed_install();
    EXPECT_THAT(message, HasSubstr("SHA-1"));
    EXPECT_THAT(message, HasSubstr("client-1.20.1-fixture-extra.jar"));
    EXPECT_FALSE(fs::exists(game_directory / ForgeFixture::extra_path));
    EXPECT_TRUE(fs::exists(game_directory / ForgeFixture::slim_path));
    EXPECT_FALSE(fs::exists(forge_json()));
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\n");
}

class ForgeWrongInstaller : public ForgeInstallerTest {
protected:
    ForgeWrongInstaller()
        : ForgeInstallerTest(with_options([](auto& o) { o.wrong_published_sha1 = true; })) {}
};

TEST_F(ForgeWrongInstaller, IsRefused) {
    const std::string message = failed_install();
    EXPECT_THAT(message, HasSubstr("Forge 1.20.1-99.0.1 설치 프로그램을 받지 못했습니다"));
    EXPECT_THAT(message, HasSubstr("SHA-1"));
    EXPECT_FALSE(fs::exists(game_directory / "libraries/net/minecraftforge/forge/1.20.1-99.0.1/"
                                             "forge-1.20.1-99.0.1-installer.jar"));
    EXPECT_FALSE(fs::exists(forge_json()));
    EXPECT_EQ(journal(), "");
}

// Forge's installer fetched alone, as a launch fetches it ahead, on a downloader that has made no
// connection yet (so the installer may be asked for beside its digest); no processor runs.
class ForgeInstallerAlone : public ForgeInstallerTest {
protected:
    void SetUp() override {
        // Registered first, this route answers before the fixture's: one answer is broken (a
        // byte changed on the way) when a test asks for it.
        server.routes().Get(forge.served_installer(),
                            [this](const httplib::Request&, httplib::Response& response) {
                                std::string body = forge.installer_jar();
                                ++answered;
                                if (break_next.exchange(false))
                                    body[body.size() / 2] ^= 0x20;
                                response.set_content(body, "application/java-archive");
                            });
        ForgeInstallerTest::SetUp();
    }

    void fetch_installer() {
        GameInstaller installer(sources(), linux_x64);
        ForgeInstaller forge_installer(installer);
        corvane::net::ParallelDownloader fresh(installer.downloader().options());
        forge_installer.fetch_installer_ahead(ForgeFixture::build, game_directory, {}, {}, &fresh);
    }

    fs::path installer_folder() const {
        return game_directory / "libraries/net/minecraftforge/forge/1.20.1-99.0.1";
    }
    // Everything in the installer's folder: no work folder of its download is left.
    std::vector<std::string> left_beside_installer() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(installer_folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::atomic<bool> break_next{false};
    std::atomic<int> answered{0};
};

// The installer is asked for beside its digest, not after it: the server answers the digest only
// once the installer has been asked for too.
TEST_F(ForgeInstallerAlone, IsAskedForBesideItsDigest) {
    const auto asked_meanwhile =
        server.hold_until_requested(forge.served_installer_sha1(), forge.served_installer());
    fetch_installer();
    EXPECT_TRUE(*asked_meanwhile);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(read_file(installer_folder() / "forge-1.20.1-99.0.1-installer.jar"),
              forge.installer_jar());
    EXPECT_THAT(left_beside_installer(), ElementsAre("forge-1.20.1-99.0.1-installer.jar",
                                                     "forge-1.20.1-99.0.1-installer.jar.sha1"));
}

// An installer broken on the way never reaches its name: it is fetched again, checked as it
// streams, and the right one stands there in the end.
TEST_F(ForgeInstallerAlone, BrokenOnTheWayIsFetchedAgainAndChecked) {
    break_next = true;
    fetch_installer();
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(read_file(installer_folder() / "forge-1.20.1-99.0.1-installer.jar"),
              forge.installer_jar());
    EXPECT_THAT(left_beside_installer(), ElementsAre("forge-1.20.1-99.0.1-installer.jar",
                                                     "forge-1.20.1-99.0.1-installer.jar.sha1"));
}

struct EscapeCase {
    const char* name;
    const char* data_value;
    const char* library_path;
    const char* refusal;
};

void PrintTo(const EscapeCase& row, std::ostream* out) {
    *out << row.name;
}

class ForgeEscapes : public ForgeInstallerTest, public ::testing::WithParamInterface<EscapeCase> {
protected:
    ForgeEscapes()
        : ForgeInstallerTest(with_options([](auto& o) {
              o.escaping_data_value = GetParam().data_value;
              o.escaping_library_path = GetParam().library_path;
          })) {}
};

TEST_P(ForgeEscapes, PathsLeavingTheirFolderAreRefused) {
    const std::string message = failed_install();
    EXPECT_THAT(message, HasSubstr(GetParam().refusal));
    EXPECT_FALSE(fs::exists(forge_json()));
    EXPECT_EQ(journal(), "");
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir / "escaped.jar"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForgeEscapes,
    ::testing::Values(
        EscapeCase{"InstallerFile", "/../../escaped.txt", "", "거부했습니다"},
        EscapeCase{"InstallerFileBackslash", "/data\\..\\..\\x.txt", "", "거부했습니다"},
        EscapeCase{"Artifact", "[corvane:..:1]", "", "라이브러리 이름이 올바르지 않습니다"},
        EscapeCase{"LibraryPath", "", "../../escaped.jar", "거부했습니다"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OutsideLibrariesCase {
    const char* name;
    const char* extra_output;
    const char* mojmaps_output;
};

void PrintTo(const OutsideLibrariesCase& row, std::ostream* out) {
    *out << row.name;
}

// A processor's files belong in the libraries folder: one declared elsewhere in the game
// directory would be overwritten, or deleted when its hash does not match.
class ForgeOutputOutsideLibraries : public ForgeInstallerTest,
                                    public ::testing::WithParamInterface<OutsideLibrariesCase> {
protected:
    ForgeOutputOutsideLibraries()
        : ForgeInstallerTest(with_options([](auto& o) {
              o.extra_output = GetParam().extra_output;
              o.mojmaps_output = GetParam().mojmaps_output;
          })) {}
};

TEST_P(ForgeOutputOutsideLibraries, IsRefusedAndThePlayersFileStays) {
    write_file(game_directory / "options.txt", "fov:1.0\n");
    const std::string message = failed_install();
    EXPECT_THAT(message, HasSubstr("거부했습니다"));
    EXPECT_THAT(message, HasSubstr("options.txt"));
    EXPECT_EQ(read_file(game_directory / "options.txt"), "fov:1.0\n");
    EXPECT_FALSE(fs::exists(forge_json()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForgeOutputOutsideLibraries,
    ::testing::Values(OutsideLibrariesCase{"DeclaredOutput", "{ROOT}/options.txt", ""},
                      OutsideLibrariesCase{"DeclaredOutputClimbingOut",
                                           "{LIBRARY_DIR}/../options.txt", ""},
                      OutsideLibrariesCase{"Mappings", "", "{ROOT}/options.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

class DamagedForgeJson : public ForgeInstallerTest,
                         public ::testing::WithParamInterface<std::string> {};

TEST_P(DamagedForgeJson, IsNotInstalledAndTheProcessorsRunAgain) {
    Recorder recorder;
    install_forge(recorder);
    const std::string good = read_file(forge_json());
    const std::string& damage = GetParam();
    if (damage == "missing")
        fs::remove(forge_json());
    else
        write_file(forge_json(), damage == "empty"       ? std::string()
                                 : damage == "cut_short" ? good.substr(0, good.size() / 2)
                                                         : std::string("not json at all"));
    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1"));

    install_forge(recorder);
    EXPECT_EQ(read_file(forge_json()), forge.version_bytes());
    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1", ForgeFixture::version_id));
    EXPECT_EQ(journal(), "tools MERGE_MAPPING\nsplit\npatch\ntools MERGE_MAPPING\npatch\n");
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedForgeJson,
                         ::testing::Values("missing", "empty", "cut_short", "not_json"));

TEST_F(ForgeInstallerTest, ADamagedGameVersionJsonIsInstalledAgainBeforeForge) {
    Recorder recorder;
    install_forge(recorder);
    const fs::path vanilla = game_directory / "versions/1.20.1/1.20.1.json";
    write_file(vanilla, "{\"id\": \"1.20.1\", \"libra");
    fs::remove(forge_json());

    install_forge(recorder);
    EXPECT_EQ(read_file(vanilla), game.version_bytes());
    EXPECT_THAT(installed_ids(game_directory), ElementsAre("1.20.1", ForgeFixture::version_id));
}
