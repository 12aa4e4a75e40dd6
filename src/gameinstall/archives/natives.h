#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::gameinstall {

// Unpacks a natives jar into `destination`, leaving out directories and every entry whose
// name starts with one of `exclude` (e.g. "META-INF/"). An entry that would land outside
// `destination` ("..", an absolute name, a drive letter) or any link entry fails the whole
// archive with GameInstallError before anything is written. Each file is written beside its
// target and renamed into place.
void extract_natives(const std::filesystem::path& archive, const std::filesystem::path& destination,
                     const std::vector<std::string>& exclude);

} // namespace corvane::gameinstall
