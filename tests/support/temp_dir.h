#pragma once

#include <filesystem>
#include <string>

namespace corvane::testing {

// A fresh directory under the system's temp folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// The content of a file that another process puts in place by renaming, once it can be read; empty
// when it never can within a minute. On Windows the name shows before the renaming process lets go
// of the file (it holds it open for the rename, without sharing it with readers).
std::string read_file_once_written(const std::filesystem::path& path);

} // namespace corvane::testing
