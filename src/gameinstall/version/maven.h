#pragma once

#include <string>
#include <string_view>

namespace corvane::gameinstall {

// The repository path of Maven coordinates "group:name:version[:classifier][@ext]":
// "group/as/folders/name/version/name-version[-classifier].ext", ext defaulting to "jar".
// Coordinates with fewer than three parts, empty parts, or parts that could leave the
// libraries folder (slashes, backslashes, "..") are refused with GameInstallError.
std::string maven_path(std::string_view coordinates);

} // namespace corvane::gameinstall
