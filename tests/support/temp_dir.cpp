#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace corvane::testing {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    // A folder this call made itself: an existing name is never reused.
    do {
        const auto name = "corvane-test-" + std::to_string(random()) + "-" +
                          std::to_string(++counter) + "-" + std::to_string(random());
        m_path = std::filesystem::temp_directory_path() / name;
    } while (!std::filesystem::create_directory(m_path));
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string read_file_once_written(const std::filesystem::path& path) {
    for (int i = 0; i < 6000; ++i) {
        if (std::ifstream file{path, std::ios::binary}) {
            std::ostringstream content;
            content << file.rdbuf();
            return content.str();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace corvane::testing
