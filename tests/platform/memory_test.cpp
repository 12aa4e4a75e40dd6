#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// This process's resident anonymous memory in KiB, as the kernel counts it (Linux only).
[[maybe_unused]] std::optional<long> resident_anonymous_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stol(line.substr(8));
    return std::nullopt;
}

TEST(FreeMemoryTest, FreedHeapPagesGoBackToTheSystem) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "measured here only with the GNU C library's own allocator";
#else
    // 48 MiB in blocks below the allocator's mmap threshold, each followed by a small block that
    // stays, so that freeing them cannot give the pages back by shrinking the heap's top: the
    // pattern a download leaves (batches freed, small records kept).
    constexpr std::size_t block_size = 64 * 1024;
    constexpr std::size_t blocks = 768;
    std::vector<void*> freed;
    std::vector<std::unique_ptr<char[]>> kept;
    for (std::size_t i = 0; i < blocks; ++i) {
        void* block = std::malloc(block_size);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, block_size);
        freed.push_back(block);
        kept.emplace_back(new char[64]());
    }
    for (void* block : freed)
        std::free(block);

    const auto before = resident_anonymous_kib();
    ASSERT_TRUE(before);
    corvane::platform::release_free_memory();
    const auto after = resident_anonymous_kib();
    ASSERT_TRUE(after);
    EXPECT_GT(*before - *after, 32 * 1024) << "before " << *before << " KiB, after " << *after;
#endif
}

} // namespace
