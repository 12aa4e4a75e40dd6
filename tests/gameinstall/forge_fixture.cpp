/*
 * Builds an in-memory Forge installer jar and the downloads around it, then serves them to the
 * installer tests. The constructor does all the building: it loads the fixture jars, derives the
 * hashes, writes the version JSON and install profile that refer to them, and zips the result.
 * Everything to be served is put in one map keyed by "/host/path", which serve() turns into routes
 * on the test server. Those routes count requests under a mutex, and the served functions read the
 * counts back so tests can tell what was fetched.
 */
#include "forge_fixture.h"

#include <list>
#include <stdexcept>
#include <utility>
#include <vector>

#include "files/file_hash.h"
#include "gameinstall/forge/forge_profile.h"
#include "temp_dir.h"

namespace corvane::testing {

using nlohmann::json;

namespace {

// served_installer() spells out the same host at the start of its path, so the two have to change
// together.
const char* const forge_host = "maven.minecraftforge.net";

// The path has to be the Maven form of the name, because tests look for the installed file there:
// "corvane.fixture.forge:boot:1.0" gives "corvane/fixture/forge/boot/1.0/boot-1.0.jar".
struct FixtureLibrary {
    std::string name;
    std::string path;
    std::string bytes;
};

// Hash and size are computed from the bytes held here, so a rebuilt fixture jar needs no edit. The
// URL is the one add() makes routable for the same path.
json library_entry(const FixtureLibrary& library) {
    return {{"name", library.name},
            {"downloads",
             {{"artifact",
               {{"path", library.path},
                {"url", std::string("https://") + forge_host + "/" + library.path},
                {"sha1", files::sha1_hex(library.bytes)},
                {"size", library.bytes.size()}}}}}};
}

json sides(const std::string& client, const std::string& server) {
    return {{"client", client}, {"server", server}};
}

} // namespace

std::string ForgeFixture::add(const std::string& host, const std::string& path, std::string bytes) {
    m_files["/" + host + "/" + path] = std::move(bytes);
    return "https://" + host + "/" + path;
}

ForgeFixture::ForgeFixture(const FixtureGame& game, ForgeFixtureOptions options) {
    const FixtureLibrary boot{"corvane.fixture.forge:boot:1.0",
                              "corvane/fixture/forge/boot/1.0/boot-1.0.jar",
                              read_file(FORGE_FIXTURE_BOOT_JAR)};
    const FixtureLibrary loader{"corvane.fixture.forge:loader:1.0",
                                "corvane/fixture/forge/loader/1.0/loader-1.0.jar",
                                read_file(FORGE_FIXTURE_LOADER_JAR)};
    const FixtureLibrary tools{"corvane.fixture.forge:installertools:1.0",
                               "corvane/fixture/forge/installertools/1.0/installertools-1.0.jar",
                               read_file(FORGE_FIXTURE_TOOLS_JAR)};
    const FixtureLibrary splitter{"corvane.fixture.forge:jarsplitter:1.0",
                                  "corvane/fixture/forge/jarsplitter/1.0/jarsplitter-1.0.jar",
                                  read_file(FORGE_FIXTURE_SPLITTER_JAR)};
    const FixtureLibrary patcher{"corvane.fixture.forge:binarypatcher:1.0",
                                 "corvane/fixture/forge/binarypatcher/1.0/binarypatcher-1.0.jar",
                                 read_file(FORGE_FIXTURE_PATCHER_JAR)};
    const FixtureLibrary help{"corvane.fixture.forge:help:1.0",
                              "corvane/fixture/forge/help/1.0/help-1.0.jar",
                              read_file(FORGE_FIXTURE_HELP_JAR)};
    // Inside the installer only; their URLs are not served, so fetching one fails.
    const std::vector<const FixtureLibrary*> packed = {&boot, &tools, &splitter};
    // Served only.
    for (const FixtureLibrary* library : {&loader, &patcher, &help})
        add(forge_host, library->path, library->bytes);

    // This text is both packed as data/mappings.txt and hashed into extra_sha1 below, so both uses
    // must share one string.
    const std::string mcp_mappings = "# fixture mcp mappings\na -> net/minecraft/A\n";
    m_patch_text = "fixture binary patch\n";
    // The slim jar is declared with the client jar's own hash, so the split step has to write an
    // exact copy of it.
    const std::string slim_sha1 = files::sha1_hex(game.client_jar());
    // The split step's extra file must be "extra\n", the packed mappings and then the client
    // mappings, in that order. The wrong variant is still a well-formed SHA-1, so only the
    // comparison with the file can fail.
    const std::string extra_sha1 =
        options.wrong_extra_sha1
            ? files::sha1_hex("something else")
            : files::sha1_hex("extra\n" + mcp_mappings + game.client_mappings());

    // The ${...} names here are filled in at launch, unlike the {...} names in the processor
    // arguments. For this id the ignoreList becomes "boot,loader,1.20.1-forge-99.0.1.jar".
    const json version = {
        {"id", version_id},
        {"time", "2025-10-09T22:56:29+00:00"},
        {"releaseTime", "2025-10-09T22:56:29+00:00"},
        {"type", "release"},
        {"mainClass", "corvane.fixture.forge.boot.BootMain"},
        {"inheritsFrom", "1.20.1"},
        {"logging", json::object()},
        {"arguments",
         {{"game",
           {"--launchTarget", "forgeclient", "--fml.forgeVersion", build, "--fml.mcVersion",
            "1.20.1", "--fml.forgeGroup", "net.minecraftforge", "--fml.mcpVersion",
            "20230612.114412"}},
          {"jvm",
           {"-Djava.net.preferIPv6Addresses=system", "-DignoreList=boot,loader,${version_name}.jar",
            "-DlibraryDirectory=${library_directory}", "-p",
            "${library_directory}/" + boot.path + "${classpath_separator}${library_directory}/" +
                loader.path,
            "--add-modules", "ALL-MODULE-PATH", "--add-opens",
            "java.base/java.util.jar=corvane.fixture.boot", "--add-exports",
            "java.base/sun.security.util=corvane.fixture.boot"}}}},
        {"libraries", {library_entry(boot), library_entry(loader)}}};
    // Serialized once and kept, since tests compare the installed version file with these bytes
    // and a different indent would not match.
    m_version_bytes = version.dump(1);

    // A value's first character tells its kind: "/" names an entry of the installer, "[...]" an
    // artifact under libraries, and quotes a literal. For example,
    // [net.minecraft:client:1.20.1-fixture:mappings@txt] is
    // net/minecraft/client/1.20.1-fixture/client-1.20.1-fixture-mappings.txt.
    json data = {
        {"MAPPINGS", sides("/data/mappings.txt", "/data/mappings.txt")},
        {"MOJMAPS", sides("[net.minecraft:client:1.20.1-fixture:mappings@txt]",
                          "[net.minecraft:server:1.20.1-fixture:mappings@txt]")},
        {"MERGED_MAPPINGS", sides("[corvane.fixture.mcp:mcp_config:1.20.1-fixture:merged@txt]",
                                  "[corvane.fixture.mcp:mcp_config:1.20.1-fixture:merged@txt]")},
        {"BINPATCH", sides("/data/client.lzma", "/data/server.lzma")},
        {"MC_SLIM", sides("[net.minecraft:client:1.20.1-fixture:slim]",
                          "[net.minecraft:server:1.20.1-fixture:slim]")},
        {"MC_SLIM_SHA", sides("'" + slim_sha1 + "'", "'0000'")},
        {"MC_EXTRA", sides("[net.minecraft:client:1.20.1-fixture:extra]",
                           "[net.minecraft:server:1.20.1-fixture:extra]")},
        {"MC_EXTRA_SHA", sides("'" + extra_sha1 + "'", "'0000'")},
        {"PATCHED", sides("[net.minecraftforge:forge:1.20.1-99.0.1:client]",
                          "[net.minecraftforge:forge:1.20.1-99.0.1:server]")},
        {"MCP_VERSION", sides("'20230612.114412'", "'20230612.114412'")}};
    // None of the arguments built below name {ESCAPING} on their own, so the refusal has to come
    // from resolving the data table, before a processor runs.
    if (!options.escaping_data_value.empty())
        data["ESCAPING"] = sides(options.escaping_data_value, "'x'");

    const std::string journal = "{ROOT}/processors.txt";
    // ROOT, SIDE, LIBRARY_DIR, MINECRAFT_JAR, MINECRAFT_VERSION and INSTALLER are not in the data
    // table, so the installer must supply them. The --info value exercises the quoting rules: on
    // the client it becomes 1.20.1|client|20230612.114412|{quoted}|{x}, as quotes and backslashes
    // keep braces literal.
    json patch_args = {"--clean",   "{MC_SLIM}",
                       "--output",  "{PATCHED}",
                       "--apply",   "{BINPATCH}",
                       "--info",    "{MINECRAFT_VERSION}|{SIDE}|{MCP_VERSION}|'{quoted}'|\\{x\\}",
                       "--root",    "{ROOT}",
                       "--libs",    "{LIBRARY_DIR}",
                       "--game",    "{MINECRAFT_JAR}",
                       "--from",    "{INSTALLER}",
                       "--tool",    "[corvane.fixture.forge:help:1.0]",
                       "--journal", journal};
    if (options.patcher_hangs) {
        patch_args.push_back("--hang");
        patch_args.push_back("{ROOT}/patcher.pid");
    }
    if (options.patcher_exit_code != 0) {
        patch_args.push_back("--fail");
        patch_args.push_back(std::to_string(options.patcher_exit_code));
    }
    if (!options.patcher_fail_marker.empty()) {
        patch_args.push_back("--fail-while");
        patch_args.push_back(options.patcher_fail_marker);
    }
    // Shared by the client and server split entries; the same placeholders resolve to different
    // files because each data key has a value per side.
    const json split_args = {
        "--input", "{MINECRAFT_JAR}",   "--slim",    "{MC_SLIM}", "--extra", "{MC_EXTRA}",
        "--srg",   "{MERGED_MAPPINGS}", "--journal", journal};
    // Order matters: the merge reads the downloaded mappings, the split reads the merged ones, and
    // the patch reads the slim jar. An entry without "sides" applies to both. Only the split
    // entries declare outputs, as path to SHA-1, so a repeated install can skip the split while
    // the merge and patch run again.
    const json processors = {
        {{"sides", {"server"}},
         {"jar", tools.name},
         {"args",
          {"--task", "EXTRACT_FILES", "--marker", "{ROOT}/server-ran.txt", "--journal", journal}}},
        {{"jar", tools.name},
         {"classpath", json::array()},
         {"args",
          {"--task", "DOWNLOAD_MOJMAPS", "--version", "1.20.1", "--side", "{SIDE}", "--output",
           options.mojmaps_output.empty() ? "{MOJMAPS}" : options.mojmaps_output}}},
        {{"jar", tools.name},
         {"classpath", json::array()},
         {"args",
          {"--task", "MERGE_MAPPING", "--left", "{MAPPINGS}", "--right", "{MOJMAPS}", "--output",
           "{MERGED_MAPPINGS}", "--journal", journal}}},
        {{"sides", {"client"}},
         {"jar", splitter.name},
         {"classpath", {help.name}},
         {"args", split_args},
         {"outputs",
          {{"{MC_SLIM}", "{MC_SLIM_SHA}"},
           {options.extra_output.empty() ? "{MC_EXTRA}" : options.extra_output,
            "{MC_EXTRA_SHA}"}}}},
        {{"sides", {"server"}},
         {"jar", splitter.name},
         {"classpath", {help.name}},
         {"args", split_args},
         {"outputs", {{"{MC_SLIM}", "{MC_SLIM_SHA}"}}}},
        {{"jar", patcher.name}, {"classpath", {help.name}}, {"args", patch_args}}};

    json profile_libraries = json::array();
    // These are the processors' own jars; boot and loader belong to the game's launch and are
    // listed in the version JSON instead.
    for (const FixtureLibrary* library : {&tools, &splitter, &patcher, &help})
        profile_libraries.push_back(library_entry(*library));
    if (!options.escaping_library_path.empty()) {
        // The name is well formed and only the path is bad, so the refusal must come from the path
        // check. The bytes are neither packed nor served.
        FixtureLibrary escaping{"corvane.fixture.forge:escaping:1.0", options.escaping_library_path,
                                "escaping bytes"};
        profile_libraries.push_back(library_entry(escaping));
    }

    // The leading slash in "/version.json" and the "/data/..." values is not part of the zip entry
    // names packed below.
    const json profile = {{"_comment_", {"A fixture modelled on Forge 1.20.1-47.4.10."}},
                          {gameinstall::profile_format_member, 1},
                          {"profile", "forge"},
                          {"version", version_id},
                          {"path", nullptr},
                          {"minecraft", "1.20.1"},
                          {"serverJarPath",
                           "{LIBRARY_DIR}/net/minecraft/server/{MINECRAFT_VERSION}/"
                           "server-{MINECRAFT_VERSION}.jar"},
                          {"data", data},
                          {"processors", processors},
                          {"libraries", profile_libraries},
                          {"json", "/version.json"},
                          {"logo", "/big_logo.png"},
                          {"welcome", "Welcome to the fixture Forge installer."}};

    // client.lzma holds plain text, which the patch step echoes so that a test can see it was
    // handed the right entry.
    std::vector<std::pair<std::string, std::string>> entries = {
        {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
        {"install_profile.json", profile.dump(1)},
        {"version.json", m_version_bytes},
        {"data/mappings.txt", mcp_mappings},
        {"data/client.lzma", m_patch_text},
        {"data/server.lzma", "server patch"},
    };
    // The "maven/" prefix plus the repository path is where the installer must find a packed
    // library instead of downloading it.
    for (const FixtureLibrary* library : packed)
        entries.emplace_back("maven/" + library->path, library->bytes);
    m_installer = make_zip(entries);

    // Stored directly rather than through add(), because served_installer() already includes the
    // host folder.
    m_files[served_installer()] = m_installer;
    // Hashing one extra byte gives a valid digest of other content, so the download is refused for
    // a mismatch and not for a malformed checksum.
    const std::string published = options.wrong_published_sha1 ? files::sha1_hex(m_installer + "x")
                                                               : files::sha1_hex(m_installer);
    m_files[served_installer_sha1()] = published;
}

// The handlers keep a pointer to this fixture, so it must outlive the server's request handling;
// the test class declares it before the server for that order of destruction.
void ForgeFixture::serve(HttpsTestServer& server) const {
    for (const auto& [path, bytes] : m_files) {
        std::string pattern;
        // httplib treats the route as a regular expression, so "boot-1.0.jar" becomes
        // "boot-1\.0\.jar". Only dots are escaped: paths must not contain other special
        // characters.
        for (char c : path)
            pattern += c == '.' ? std::string("\\.") : std::string(1, c);
        (void)bytes;
        server.routes().Get(pattern,
                            [this, path](const httplib::Request&, httplib::Response& response) {
                                {
                                    // Handlers run on server threads while the test reads the
                                    // counts. The lock covers only the count, as m_files does not
                                    // change after construction.
                                    std::lock_guard lock(m_count_mutex);
                                    ++m_served[path];
                                }
                                response.set_content(m_files.at(path), "application/octet-stream");
                            });
    }
}

// Takes the full "/host/path" key. A path that was never requested gives 0, and so does an unknown
// one.
int ForgeFixture::served(const std::string& served_path) const {
    std::lock_guard lock(m_count_mutex);
    const auto found = m_served.find(served_path);
    return found == m_served.end() ? 0 : found->second;
}

// Tests compare this total before and after a second install to show that nothing was fetched
// again.
int ForgeFixture::served_total() const {
    std::lock_guard lock(m_count_mutex);
    int total = 0;
    for (const auto& [path, count] : m_served)
        total += count;
    return total;
}

} // namespace corvane::testing
