/*
 * Checks which Forge version is picked for a game version. The table passes small promotion
 * documents straight to the picking function, while the last test runs the whole lookup, download
 * included, against a local HTTPS server.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gameinstall/forge/forge_lookup.h"
#include "https_test_server.h"
#include "temp_dir.h"

using corvane::gameinstall::find_forge_version;
using corvane::gameinstall::forge_version_from_promotions;
using nlohmann::json;

namespace {

struct PromotionCase {
    const char* promos;
    const char* game_version;
    const char* expected; // nullptr: nothing
};

class PromotionTable : public ::testing::TestWithParam<PromotionCase> {};

TEST_P(PromotionTable, PicksRecommendedElseLatest) {
    const auto& row = GetParam();
    const auto found = forge_version_from_promotions(json::parse(row.promos), row.game_version);
    // With a value expected, a lookup that finds nothing is compared as an empty string, so it
    // fails as a plain mismatch and not by an exception.
    if (row.expected == nullptr)
        EXPECT_FALSE(found.has_value());
    else
        EXPECT_EQ(found.value_or(""), row.expected);
}

// Keys must match whole: "1.20.10-latest" begins with "1.20.1" but is no answer for it. An empty
// recommended entry falls back to the latest one, and promos of the wrong type or absent give
// nothing instead of throwing.
INSTANTIATE_TEST_SUITE_P(
    Promotions, PromotionTable,
    ::testing::Values(
        PromotionCase{R"({"promos":{"1.20.1-latest":"47.4.23","1.20.1-recommended":"47.4.10"}})",
                      "1.20.1", "47.4.10"},
        PromotionCase{R"({"promos":{"1.20.1-latest":"47.4.23"}})", "1.20.1", "47.4.23"},
        PromotionCase{R"({"promos":{"1.20.1-latest":"47.4.23","1.20.1-recommended":""}})", "1.20.1",
                      "47.4.23"},
        PromotionCase{R"({"promos":{"1.20.10-latest":"1.0"}})", "1.20.1", nullptr},
        PromotionCase{R"({"promos":{"1.20.1_branch-latest":"1.0"}})", "1.20.1", nullptr},
        PromotionCase{R"({"promos":[]})", "1.20.1", nullptr},
        PromotionCase{R"({})", "1.20.1", nullptr}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(FindForgeVersion, ReadsTheRealPromotionsThroughTheMirror) {
    corvane::testing::HttpsTestServer server;
    // The official host is the first part of the path, since the lookup puts the mirror's base URL
    // before it.
    server.serve("/files.minecraftforge.net/net/minecraftforge/forge/promotions_slim.json",
                 corvane::testing::read_file(REAL_PROMOTIONS_JSON), "application/json");
    server.start();
    corvane::net::ParallelDownloadOptions options;
    options.client.ca_bundle = server.ca_file();
    corvane::net::ParallelDownloader downloader(options);
    EXPECT_EQ(find_forge_version("1.20.1", downloader, server.base_url()).value_or(""), "47.4.10");
    // A game version without promotions is an empty result, not an error.
    EXPECT_FALSE(find_forge_version("0.0.1", downloader, server.base_url()).has_value());
}

} // namespace
