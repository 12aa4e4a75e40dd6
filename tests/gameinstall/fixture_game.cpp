#include "fixture_game.h"

#include <lzma.h>
#include <zip.h>

#include <stdexcept>

#include "files/file_hash.h"
#include "temp_dir.h"

namespace corvane::testing {

using nlohmann::json;

namespace {

json download_entry(const std::string& url, const std::string& bytes) {
    return {{"sha1", files::sha1_hex(bytes)}, {"size", bytes.size()}, {"url", url}};
}

json library(const std::string& name, const std::string& path, const std::string& url,
             const std::string& bytes) {
    json artifact = download_entry(url, bytes);
    artifact["path"] = path;
    return {{"name", name}, {"downloads", {{"artifact", artifact}}}};
}

} // namespace

std::string lzma_alone_compress(const std::string& data) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&stream, &options) != LZMA_OK)
        throw std::runtime_error("lzma encoder");
    std::string out(data.size() + 4096, '\0');
    stream.next_in = reinterpret_cast<const uint8_t*>(data.data());
    stream.avail_in = data.size();
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = out.size();
    if (lzma_code(&stream, LZMA_FINISH) != LZMA_STREAM_END)
        throw std::runtime_error("lzma encode");
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    return out;
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    TempDir dir;
    const std::string path = (dir / "made.zip").string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        throw std::runtime_error("zip_open");
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("zip_file_add " + name);
    }
    if (zip_close(archive) != 0)
        throw std::runtime_error("zip_close");
    return read_file(path);
}

std::string FixtureGame::add(const std::string& host, const std::string& path, std::string bytes) {
    m_files["/" + host + "/" + path] = std::move(bytes);
    return "https://" + host + "/" + path;
}

FixtureGame::FixtureGame(bool with_escaping_asset, std::optional<WindowsJava> windows_java) {
    m_client_jar = read_file(FIXTURE_CLIENT_JAR);
    m_library_jar = read_file(FIXTURE_LIBRARY_JAR);
    const std::string natives_jar = read_file(FIXTURE_NATIVES_JAR);
    const std::string windows_natives_jar =
        windows_java ? make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                                 {windows_native_name, "corvane fixture native for windows\r\n"}})
                     : std::string("win");
    const std::string log_config =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration status=\"WARN\"/>\n";
    m_java_wrapper = std::string("#!/bin/sh\nexec '") + SYSTEM_JAVA + "' \"$@\"\n";
    const json real = json::parse(read_file(REAL_VERSION_JSON));

    // Assets: a handful of objects, one of them listed twice under two names.
    m_asset_index = {{"objects", json::object()}};
    const std::vector<std::pair<std::string, std::string>> assets = {
        {"minecraft/sounds/ambient/cave/cave1.ogg", "cave sound"},
        {"minecraft/lang/ko_kr.json", "{\"menu.singleplayer\": \"싱글플레이\"}"},
        {"icons/icon_16x16.png", "png bytes"},
        {"minecraft/sounds/music/game/calm1.ogg", std::string(5000, 'm')},
        {"minecraft/sounds/copy-of-cave1.ogg", "cave sound"},
    };
    for (const auto& [name, bytes] : assets) {
        const std::string hash = files::sha1_hex(bytes);
        m_asset_index["objects"][name] = {{"hash", hash}, {"size", bytes.size()}};
        add("resources.download.minecraft.net", hash.substr(0, 2) + "/" + hash, bytes);
    }
    if (with_escaping_asset)
        m_asset_index["objects"]["evil"] = {{"hash", "../../../../../../tmp/corvane-evil"},
                                            {"size", 1}};
    const std::string index_bytes = m_asset_index.dump();
    const std::string index_sha1 = files::sha1_hex(index_bytes);
    json asset_index = download_entry(
        add("piston-meta.mojang.com", "v1/packages/" + index_sha1 + "/5.json", index_bytes),
        index_bytes);
    asset_index["id"] = "5";
    m_served_asset_index = "/piston-meta.mojang.com/v1/packages/" + index_sha1 + "/5.json";
    asset_index["totalSize"] = 5000 + 30;

    // The Java runtime: bin/java wraps the system JDK; lzma offered for it as upstream does.
    const std::string release = "JAVA_VERSION=\"17.0.15\"\n";
    const std::string notes = "runtime notes";
    const auto runtime_file = [&](const std::string& name, const std::string& bytes,
                                  bool executable) {
        const std::string sha1 = files::sha1_hex(bytes);
        json downloads = {{"raw", download_entry(add("piston-data.mojang.com",
                                                     "v1/objects/" + sha1 + "/" + name, bytes),
                                                 bytes)}};
        if (executable) {
            const std::string packed = lzma_alone_compress(bytes);
            downloads["lzma"] =
                download_entry(add("piston-data.mojang.com",
                                   "v1/objects/" + files::sha1_hex(packed) + "/" + name, packed),
                               packed);
        }
        return json{{"type", "file"}, {"executable", executable}, {"downloads", downloads}};
    };
    const json runtime_manifest = {{"files",
                                    {{"bin", {{"type", "directory"}}},
                                     {"bin/java", runtime_file("java", m_java_wrapper, true)},
                                     {"bin/java-link", {{"type", "link"}, {"target", "java"}}},
                                     {"lib", {{"type", "directory"}}},
                                     {"lib/notes.txt", runtime_file("notes.txt", notes, false)},
                                     {"release", runtime_file("release", release, false)}}}};
    const auto runtime_entry = [&](const json& manifest) {
        const std::string bytes = manifest.dump();
        return json{
            {"availability", {{"group", 1}, {"progress", 100}}},
            {"manifest",
             download_entry(add("piston-meta.mojang.com",
                                "v1/packages/" + files::sha1_hex(bytes) + "/manifest.json", bytes),
                            bytes)},
            {"version", {{"name", "17.0.15"}, {"released", "2025-05-19T08:24:16+00:00"}}}};
    };
    json runtime_index = json::object();
    for (const char* platform : {"linux", "mac-os", "mac-os-arm64", "windows-x64"})
        runtime_index[platform] = {
            {"java-runtime-gamma", json::array({runtime_entry(runtime_manifest)})},
            {"jre-legacy", json::array()}};
    if (windows_java) {
        const json windows_manifest = {
            {"files",
             {{"bin", {{"type", "directory"}}},
              {"bin/java.exe", runtime_file("java.exe", windows_java->java_exe, true)},
              {"bin/javaw.exe", runtime_file("javaw.exe", windows_java->javaw_exe, true)},
              {"lib", {{"type", "directory"}}},
              {"lib/notes.txt", runtime_file("notes.txt", notes, false)},
              {"release", runtime_file("release", release, false)}}}};
        runtime_index["windows-x64"]["java-runtime-gamma"] =
            json::array({runtime_entry(windows_manifest)});
    }
    add("piston-meta.mojang.com",
        "v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json",
        runtime_index.dump());

    // Libraries for every system; only the ones for this system are served at all (Windows'
    // only when asked for), so fetching another system's library fails the installation.
    const std::string lib_host = "https://libraries.minecraft.net/";
    json libraries = json::array();
    libraries.push_back(library("corvane.fixture:greeting:1.0", library_path,
                                add("libraries.minecraft.net", library_path, m_library_jar),
                                m_library_jar));
    const std::string windows_library = "windows bytes";
    json windows_only =
        library("corvane.fixture:windows-only:1.0", windows_library_path,
                windows_java ? add("libraries.minecraft.net", windows_library_path, windows_library)
                             : lib_host + windows_library_path,
                windows_library);
    windows_only["rules"] = json::parse(R"([{"action":"allow","os":{"name":"windows"}}])");
    libraries.push_back(windows_only);
    json mac_only = library("corvane.fixture:osx-only:1.0", mac_library_path,
                            lib_host + mac_library_path, "mac bytes");
    mac_only["rules"] = json::parse(R"([{"action":"allow","os":{"name":"osx"}}])");
    libraries.push_back(mac_only);
    json linux_only =
        library("corvane.fixture:linux-only:1.0", linux_library_path,
                add("libraries.minecraft.net", linux_library_path, m_library_jar), m_library_jar);
    linux_only["rules"] = json::parse(R"([{"action":"allow","os":{"name":"linux"}}])");
    libraries.push_back(linux_only);
    json natives = {
        {"name", "corvane.fixture:natives:1.0"},
        {"natives",
         {{"linux", "natives-linux"},
          {"osx", "natives-osx"},
          {"windows", "natives-windows-${arch}"}}},
        {"extract", {{"exclude", json::array({"META-INF/"})}}},
        {"downloads",
         {{"classifiers",
           {{"natives-linux",
             [&] {
                 json entry = download_entry(
                     add("libraries.minecraft.net", natives_path, natives_jar), natives_jar);
                 entry["path"] = natives_path;
                 return entry;
             }()},
            {"natives-osx",
             {{"path", "corvane/fixture/natives/1.0/natives-1.0-natives-osx.jar"},
              {"sha1", files::sha1_hex("osx")},
              {"size", 3},
              {"url", lib_host + "corvane/fixture/natives/1.0/natives-1.0-natives-osx.jar"}}},
            {"natives-windows-64", [&] {
                 json entry =
                     download_entry(windows_java ? add("libraries.minecraft.net",
                                                       windows_natives_path, windows_natives_jar)
                                                 : lib_host + windows_natives_path,
                                    windows_natives_jar);
                 entry["path"] = windows_natives_path;
                 return entry;
             }()}}}}}};
    libraries.push_back(natives);

    const std::string client_sha1 = files::sha1_hex(m_client_jar);
    // The Mojang mappings, which Forge's installer needs and the vanilla install leaves alone.
    m_client_mappings = "# fixture mappings\nnet.minecraft.client.Minecraft -> emh:\n";
    const std::string mappings_sha1 = files::sha1_hex(m_client_mappings);
    m_served_client_mappings =
        "/piston-data.mojang.com/v1/objects/" + mappings_sha1 + "/client.txt";
    const std::string log_sha1 = files::sha1_hex(log_config);
    json version = {
        {"arguments", real["arguments"]},
        {"assetIndex", asset_index},
        {"assets", "5"},
        {"complianceLevel", 1},
        {"downloads",
         {{"client", download_entry(add("piston-data.mojang.com",
                                        "v1/objects/" + client_sha1 + "/client.jar", m_client_jar),
                                    m_client_jar)},
          {"client_mappings",
           download_entry(add("piston-data.mojang.com",
                              "v1/objects/" + mappings_sha1 + "/client.txt", m_client_mappings),
                          m_client_mappings)}}},
        {"id", version_id},
        {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}},
        {"libraries", libraries},
        {"logging",
         {{"client",
           {{"argument", "-Dlog4j.configurationFile=${path}"},
            {"file",
             [&] {
                 json entry =
                     download_entry(add("piston-data.mojang.com",
                                        "v1/objects/" + log_sha1 + "/client-1.12.xml", log_config),
                                    log_config);
                 entry["id"] = "client-1.12.xml";
                 return entry;
             }()},
            {"type", "log4j2-xml"}}}}},
        {"mainClass", "corvane.fixture.GameMain"},
        {"minimumLauncherVersion", 21},
        {"releaseTime", "2023-06-12T13:25:51+00:00"},
        {"time", "2023-06-12T13:25:51+00:00"},
        {"type", "release"}};
    m_served_client_jar = "/piston-data.mojang.com/v1/objects/" + client_sha1 + "/client.jar";

    // Indented, unlike what a parse-and-dump would give: the installer must keep these exact
    // bytes, which the manifest's hash is of.
    m_version_bytes = version.dump(1);
    const std::string version_sha1 = files::sha1_hex(m_version_bytes);
    const std::string version_url = add(
        "piston-meta.mojang.com", "v1/packages/" + version_sha1 + "/1.20.1.json", m_version_bytes);
    m_served_version_json = "/piston-meta.mojang.com/v1/packages/" + version_sha1 + "/1.20.1.json";

    const json manifest = {
        {"latest", {{"release", "1.20.1"}, {"snapshot", "1.20.1"}}},
        {"versions",
         json::array({{{"id", "1.20.2"},
                       {"type", "release"},
                       {"url", "https://piston-meta.mojang.com/v1/packages/00/1.20.2.json"},
                       {"sha1", std::string(40, '0')}},
                      {{"id", "1.20.1"},
                       {"type", "release"},
                       {"url", version_url},
                       {"sha1", version_sha1},
                       {"complianceLevel", 1}}})}};
    add("piston-meta.mojang.com", "mc/game/version_manifest_v2.json", manifest.dump(2));
}

void FixtureGame::serve(HttpsTestServer& server) const {
    server.routes().new_task_queue = [] { return new httplib::ThreadPool(32); };
    for (const auto& [path, bytes] : m_files) {
        // Exact paths (httplib treats the pattern as a regex; these hold only . as special).
        std::string pattern;
        for (char c : path) {
            if (c == '.')
                pattern += "\\.";
            else
                pattern += c;
        }
        (void)bytes;
        server.routes().Get(pattern,
                            [this, path](const httplib::Request&, httplib::Response& response) {
                                {
                                    std::lock_guard lock(m_count_mutex);
                                    ++m_served[path];
                                }
                                response.set_content(m_files.at(path), "application/octet-stream");
                            });
    }
}

int FixtureGame::served(const std::string& served_path) const {
    std::lock_guard lock(m_count_mutex);
    const auto found = m_served.find(served_path);
    return found == m_served.end() ? 0 : found->second;
}

int FixtureGame::served_total() const {
    std::lock_guard lock(m_count_mutex);
    int total = 0;
    for (const auto& [path, count] : m_served)
        total += count;
    return total;
}

} // namespace corvane::testing
