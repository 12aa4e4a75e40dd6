#include "files/outside_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "small_stack.h"

namespace corvane::files {
namespace {

using corvane::testing::run_on_small_stack;

std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

std::string nested_objects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += R"({"a":)";
    text += "1";
    text += std::string(static_cast<std::size_t>(depth), '}');
    return text;
}

TEST(OutsideJson, RefusesDeepNestingWhileParsingOnASmallStack) {
    // 200 KB nested 100,000 deep: copying or printing such a value would overflow the stack.
    for (const std::string& text : {nested_arrays(100000), nested_objects(100000),
                                    R"({"errorMessage":)" + nested_arrays(100000) + "}"}) {
        run_on_small_stack([&] {
            try {
                const nlohmann::json value = parse_outside_json(text);
                ADD_FAILURE() << "a document nested 100000 deep was accepted";
                const nlohmann::json copy = value; // what the refusal prevents
                EXPECT_FALSE(copy.dump().empty());
            } catch (const JsonError& error) {
                EXPECT_NE(std::string(error.what()).find("중첩"), std::string::npos)
                    << error.what();
            }
        });
    }
}

TEST(OutsideJson, TakesNestingUpToTheLimitAndCopiesItOnASmallStack) {
    run_on_small_stack([] {
        const nlohmann::json deepest = parse_outside_json(nested_objects(max_json_depth));
        const nlohmann::json copy = deepest;
        EXPECT_EQ(copy.dump(), nested_objects(max_json_depth));
        EXPECT_THROW(parse_outside_json(nested_arrays(max_json_depth + 1)), JsonError);
    });
}

TEST(OutsideJson, CountsOnlyBracketsOutsideStrings) {
    const std::string deep_in_text(max_json_depth + 10, '[');
    // Brackets inside a string are text, also after an escaped quote.
    for (const std::string& text :
         {R"({"a":")" + deep_in_text + R"(","b":1})", R"([" \")" + deep_in_text + R"("])"}) {
        EXPECT_NO_THROW(parse_outside_json(text)) << text;
    }
    // An escaped backslash ends nothing: the quote after it closes the string, and the
    // brackets after that nest.
    EXPECT_THROW(parse_outside_json(R"(["\\",)" + nested_arrays(max_json_depth) + "]"), JsonError);
    EXPECT_NO_THROW(parse_outside_json(R"(["\\",)" + nested_arrays(max_json_depth - 1) + "]"));
}

TEST(OutsideJson, NamesOnlyThePositionOfBrokenText) {
    try {
        parse_outside_json(R"({"password":"secret-value)");
        ADD_FAILURE() << "broken JSON was accepted";
    } catch (const JsonError& error) {
        EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
        EXPECT_GT(error.byte, 0u);
    }
    EXPECT_THROW(parse_outside_json("[1e400]"), JsonError);
}

struct IntegerCase {
    const char* text;
    std::optional<int> as_int;
    std::optional<std::uint32_t> as_uint32;
};

class IntegerValue : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerValue, IsTakenOnlyWhenItFitsExactly) {
    const IntegerCase& row = GetParam();
    const nlohmann::json value = parse_outside_json(row.text);
    EXPECT_EQ(integer_value<int>(value), row.as_int) << row.text;
    EXPECT_EQ(integer_value<std::uint32_t>(value), row.as_uint32) << row.text;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IntegerValue,
    ::testing::Values(IntegerCase{"1", 1, 1u}, IntegerCase{"-1", -1, std::nullopt},
                      IntegerCase{"2147483647", 2147483647, 2147483647u},
                      IntegerCase{"2147483648", std::nullopt, 2147483648u},
                      IntegerCase{"-2147483648", -2147483647 - 1, std::nullopt},
                      IntegerCase{"-2147483649", std::nullopt, std::nullopt},
                      // 2^32 + 1 would read as 1 when cut modulo 2^32.
                      IntegerCase{"4294967297", std::nullopt, std::nullopt},
                      IntegerCase{"18446744073709551615", std::nullopt, std::nullopt},
                      IntegerCase{"1.0", std::nullopt, std::nullopt},
                      IntegerCase{"\"1\"", std::nullopt, std::nullopt}));

} // namespace
} // namespace corvane::files
