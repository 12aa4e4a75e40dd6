#include "platform/open_files.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>

namespace corvane::platform {
namespace {

// A program started from the macOS desktop may hold 256 files; a parallel download holds more.
// The raise lifts the soft limit to the hard one, at most to what is asked.
TEST(OpenFileLimit, ALowSoftLimitIsRaisedTowardsTheHardOne) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(256, before.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    const rlim_t wanted = std::min<rlim_t>(before.rlim_max, 2048);
    EXPECT_EQ(raise_open_file_limit(2048), wanted);
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, wanted);
    EXPECT_EQ(after.rlim_max, before.rlim_max);

    // A limit already above what is asked is left as it is.
    EXPECT_EQ(raise_open_file_limit(512), wanted);
    setrlimit(RLIMIT_NOFILE, &before);
}

} // namespace
} // namespace corvane::platform
