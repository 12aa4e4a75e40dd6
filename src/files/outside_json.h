#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane::files {

// Nesting accepted in a JSON document from outside (server answers, game metadata, the
// settings file, the stored secret). Copying, comparing or printing a value recurses once per
// level; 64 levels stay far inside a 1 MiB thread stack, and real documents nest below 10.
inline constexpr int max_json_depth = 64;

// A document from outside that is not JSON or nests deeper than max_json_depth. The message
// names the byte position only, never the text there (it may be a password).
class JsonError : public std::runtime_error {
public:
    JsonError(const std::string& what, std::size_t byte, std::string reader_wording)
        : std::runtime_error(what), byte(byte), reader_wording(std::move(reader_wording)) {}
    std::size_t byte;
    // The JSON library's own description, which may quote a little of the text (at most
    // json_wording_limit bytes); for answers that hold no secret.
    std::string reader_wording;
};

// Longest wording of the JSON library kept: it quotes the last token read, which a hostile
// document can make as long as itself.
inline constexpr std::size_t json_wording_limit = 300;

// Parses a JSON document from outside, checking the nesting while parsing so that no value
// deeper than max_json_depth is ever built. Throws JsonError.
nlohmann::json parse_outside_json(std::string_view text);

// The value as an integer of type Integer when it is an integer that type holds exactly;
// nothing for another type of value or a number out of range (never cut modulo 2^N).
template <typename Integer> std::optional<Integer> integer_value(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<Integer>::max()))
            return static_cast<Integer>(number);
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= static_cast<std::int64_t>(std::numeric_limits<Integer>::min()) &&
            (number < 0 || static_cast<std::uint64_t>(number) <=
                               static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())))
            return static_cast<Integer>(number);
    }
    return std::nullopt;
}

} // namespace corvane::files
