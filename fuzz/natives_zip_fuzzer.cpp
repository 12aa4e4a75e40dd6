// Natives jars are unpacked into the version's natives folder.
#include "gameinstall/archives/natives.h"
#include "gameinstall/install_error.h"
#include "gameinstall_checks.h"

using namespace corvane;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path work = fuzz::scratch_directory();
    const fs::path archive = work / "natives.jar";
    const fs::path destination = work / "unpacked" / "natives";
    std::error_code error;
    fs::remove_all(work / "unpacked", error);
    fs::create_directories(destination, error);
    fuzz::write_bytes(archive, fuzz::as_text(data, size));
    try {
        gameinstall::extract_natives(archive, destination, {"META-INF/"});
    } catch (const gameinstall::GameInstallError&) {
    }
    // Nothing may appear beside the natives folder, and nothing excluded inside it.
    for (const auto& entry : fs::directory_iterator(work / "unpacked"))
        fuzz::require(entry.path() == destination, "nothing is written outside the natives folder");
    for (const auto& entry : fs::recursive_directory_iterator(destination)) {
        fuzz::require(!entry.is_symlink(), "no link is unpacked");
        fuzz::require(entry.path().lexically_relative(destination).string().rfind("META-INF/", 0) !=
                          0,
                      "excluded entries stay out");
    }
    return 0;
}
