#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "https_test_server.h"

namespace corvane::testing {

// A Java runtime for Windows made of real Windows programs: java.exe runs Forge's processors,
// javaw.exe the game.
struct WindowsJava {
    std::string java_exe;
    std::string javaw_exe;
};

// A small game shaped like the real 1.20.1: the real argument lists and rules, libraries for
// all three systems, an old-style natives jar, a few assets (one duplicated), a log
// configuration, and a Java runtime index and manifest whose bin/java is a shell wrapper that
// runs the system JDK. Every file is served under /<official host>/<path>, the way a mirror
// serves it, and named by the official URL in the metadata.
class FixtureGame {
public:
    // `with_escaping_asset` adds an asset whose "hash" is a path leading out of the folder.
    // With `windows_java`, a Windows launcher can install and start the game too: the runtime
    // for windows-x64 is those programs, and the Windows-only library and natives are served.
    explicit FixtureGame(bool with_escaping_asset = false,
                         std::optional<WindowsJava> windows_java = std::nullopt);

    // Registers every file on the server (call before start()).
    void serve(HttpsTestServer& server) const;

    // Replaces a served file's bytes (after the metadata naming it was made): to serve a
    // corrupted file.
    void corrupt(const std::string& served_path, std::string bytes) {
        m_files[served_path] = std::move(bytes);
    }

    static constexpr const char* version_id = "1.20.1";
    static constexpr const char* library_path = "corvane/fixture/greeting/1.0/greeting-1.0.jar";
    static constexpr const char* windows_library_path =
        "corvane/fixture/windows-only/1.0/windows-only-1.0.jar";
    static constexpr const char* mac_library_path = "corvane/fixture/osx-only/1.0/osx-only-1.0.jar";
    static constexpr const char* linux_library_path =
        "corvane/fixture/linux-only/1.0/linux-only-1.0.jar";
    static constexpr const char* natives_path =
        "corvane/fixture/natives/1.0/natives-1.0-natives-linux.jar";
    static constexpr const char* windows_natives_path =
        "corvane/fixture/natives/1.0/natives-1.0-natives-windows-64.jar";
    // What the Windows natives jar unpacks into the natives folder.
    static constexpr const char* windows_native_name = "corvanefixture.dll";

    // Served paths ("/host/path") of interesting files.
    std::string served_library() const {
        return "/libraries.minecraft.net/" + std::string(library_path);
    }
    std::string served_client_jar() const { return m_served_client_jar; }
    std::string served_version_json() const { return m_served_version_json; }
    std::string served_asset_index() const { return m_served_asset_index; }
    std::string served_client_mappings() const { return m_served_client_mappings; }
    std::string served_manifest() const {
        return "/piston-meta.mojang.com/mc/game/version_manifest_v2.json";
    }

    const std::map<std::string, std::string>& files() const { return m_files; }

    // Requests answered so far, counted in the handlers (the server's own log is written only
    // after an answer has gone out, so it can lag behind the client).
    int served(const std::string& served_path) const;
    int served_total() const;
    const nlohmann::json& asset_index() const { return m_asset_index; }
    const std::string& version_bytes() const { return m_version_bytes; }
    const std::string& client_jar() const { return m_client_jar; }
    const std::string& library_jar() const { return m_library_jar; }
    const std::string& java_wrapper() const { return m_java_wrapper; }
    const std::string& client_mappings() const { return m_client_mappings; }

private:
    std::string add(const std::string& host, const std::string& path, std::string bytes);

    std::map<std::string, std::string> m_files;
    mutable std::mutex m_count_mutex;
    mutable std::map<std::string, int> m_served;
    nlohmann::json m_asset_index;
    std::string m_version_bytes;
    std::string m_client_jar;
    std::string m_library_jar;
    std::string m_java_wrapper;
    std::string m_served_client_jar;
    std::string m_served_version_json;
    std::string m_served_asset_index;
    std::string m_client_mappings;
    std::string m_served_client_mappings;
};

// Compresses bytes into the legacy .lzma container that the runtime manifest uses.
std::string lzma_alone_compress(const std::string& data);

// A zip of (name, bytes) entries, in order.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

} // namespace corvane::testing
