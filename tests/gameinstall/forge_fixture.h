#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fixture_game.h"
#include "https_test_server.h"

namespace corvane::testing {

// What to break in a fixture Forge installer.
struct ForgeFixtureOptions {
    int patcher_exit_code = 0;         // the patch step writes the start of its output, prints
                                       // lines and exits with this
    std::string patcher_fail_marker;   // with patcher_exit_code: it fails only while this file
                                       // ("{ROOT}/..." allowed) exists, and deletes it as it fails
    bool patcher_hangs = false;        // the patch step writes the start of its output, its pid
                                       // to <game dir>/patcher.pid, and waits 20 s in silence
                                       // before it goes on
    bool wrong_extra_sha1 = false;     // the split step's "extra" output is declared wrongly
    bool wrong_published_sha1 = false; // the .sha1 beside the installer names other bytes
    std::string escaping_data_value;   // a client data value leading out of its folder
    std::string escaping_library_path; // a profile library whose path leads out of "libraries"
    std::string extra_output;          // where the split step declares its "extra" output
    std::string mojmaps_output;        // where the mappings download step is told to write
};

// A Forge installer shaped like the real 1.20.1-47.4.10 one (format version 1) for FixtureGame: a
// version JSON inheriting from 1.20.1 with the real argument layout (module path, add-opens,
// ignoreList naming ${version_name}.jar) and a stand-in boot main class; an install profile
// with the real data kinds and processors: a server-only one, a DOWNLOAD_MOJMAPS task, a
// mapping merge, a jar split with declared outputs, and a patch step. Some libraries are
// inside the installer's maven/ folder (and not served at all), the others are served.
// Every processor appends to <game dir>/processors.txt, so a test can see which ran.
class ForgeFixture {
public:
    explicit ForgeFixture(const FixtureGame& game, ForgeFixtureOptions options = {});

    void serve(HttpsTestServer& server) const;

    static constexpr const char* build = "99.0.1";
    static constexpr const char* full_version = "1.20.1-99.0.1";
    static constexpr const char* version_id = "1.20.1-forge-99.0.1";

    std::string served_installer() const {
        return "/maven.minecraftforge.net/net/minecraftforge/forge/1.20.1-99.0.1/"
               "forge-1.20.1-99.0.1-installer.jar";
    }
    std::string served_installer_sha1() const { return served_installer() + ".sha1"; }

    // Where files land, relative to the game directory.
    static constexpr const char* slim_path =
        "libraries/net/minecraft/client/1.20.1-fixture/client-1.20.1-fixture-slim.jar";
    static constexpr const char* extra_path =
        "libraries/net/minecraft/client/1.20.1-fixture/client-1.20.1-fixture-extra.jar";
    static constexpr const char* mojmaps_path =
        "libraries/net/minecraft/client/1.20.1-fixture/client-1.20.1-fixture-mappings.txt";
    static constexpr const char* patched_path =
        "libraries/net/minecraftforge/forge/1.20.1-99.0.1/forge-1.20.1-99.0.1-client.jar";
    static constexpr const char* boot_path =
        "libraries/corvane/fixture/forge/boot/1.0/boot-1.0.jar";
    static constexpr const char* loader_path =
        "libraries/corvane/fixture/forge/loader/1.0/loader-1.0.jar";

    const std::string& installer_jar() const { return m_installer; }
    const std::string& version_bytes() const { return m_version_bytes; }
    const std::string& patch_text() const { return m_patch_text; }

    int served(const std::string& served_path) const;
    int served_total() const;

private:
    std::string add(const std::string& host, const std::string& path, std::string bytes);

    std::map<std::string, std::string> m_files;
    mutable std::mutex m_count_mutex;
    mutable std::map<std::string, int> m_served;
    std::string m_installer;
    std::string m_version_bytes;
    std::string m_patch_text;
};

} // namespace corvane::testing
