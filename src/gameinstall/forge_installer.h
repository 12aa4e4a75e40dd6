#pragma once

#include <string>

namespace corvane::gameinstall {

// Forge installs are done by GameInstaller::install_forge_version (game_installer.h); these
// are the names it works with.

// The game version that a bare Forge build ("47.4.10", as the promotions file gives it) is
// for: the one game version this launcher plays.
inline constexpr const char* forge_default_game_version = "1.20.1";

// "<game>-<build>" for a Forge version text: a text holding a "-" is taken as already full
// ("1.20.1-47.4.10"), a bare build is joined to `game_version`. Texts with characters other
// than letters, digits, ".", "-", "_" and "+" are refused with GameInstallError, since the
// text becomes part of a URL and of file names.
std::string forge_full_version(const std::string& forge_version,
                               const std::string& game_version = forge_default_game_version);

// https://maven.minecraftforge.net/net/minecraftforge/forge/<full>/forge-<full>-installer.jar
std::string forge_installer_url(const std::string& full_version);

// Where the verified installer jar is kept: its Maven path under "libraries"
// (net/minecraftforge/forge/<full>/forge-<full>-installer.jar), with the published SHA-1 it
// was checked against beside it in "<jar>.sha1".
std::string forge_installer_library_path(const std::string& full_version);

} // namespace corvane::gameinstall
