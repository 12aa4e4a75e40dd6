#include "gameinstall/version/rules.h"

#include <re2/re2.h>

namespace corvane::gameinstall {

namespace {

// Patterns come from version files on a server: they run on RE2, which matches in time linear
// in the text and uses no recursion, so no pattern can hang or overflow the stack. Real
// patterns are a few characters ("^10\\.", "x86"); longer ones are refused unread.
constexpr std::size_t max_pattern_length = 256;
// Memory RE2 may spend on one compiled pattern; a refused pattern matches nothing.
constexpr int64_t max_pattern_memory = 1 << 20;

enum class Match { whole_text, anywhere };

bool pattern_matches(const std::string& pattern, const std::string& text, Match match) {
    if (pattern.size() > max_pattern_length)
        return false;
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(max_pattern_memory);
    const RE2 compiled(pattern, options);
    if (!compiled.ok())
        return false;
    return match == Match::whole_text ? RE2::FullMatch(text, compiled)
                                      : RE2::PartialMatch(text, compiled);
}

bool rule_applies(const nlohmann::json& rule, const platform::HostSystem& os) {
    if (auto it = rule.find("os"); it != rule.end() && it->is_object()) {
        const auto& condition = *it;
        if (auto name = condition.find("name"); name != condition.end() && name->is_string())
            if (name->get<std::string>() != os.name)
                return false;
        if (auto arch = condition.find("arch"); arch != condition.end() && arch->is_string())
            if (!pattern_matches(arch->get<std::string>(), os.arch, Match::whole_text))
                return false;
        if (auto version = condition.find("version");
            version != condition.end() && version->is_string())
            if (!pattern_matches(version->get<std::string>(), os.version, Match::anywhere))
                return false;
    }
    if (auto it = rule.find("features"); it != rule.end() && it->is_object()) {
        for (const auto& [name, wanted] : it->items()) {
            (void)name;
            if (!wanted.is_boolean() || wanted.get<bool>() != false)
                return false;
        }
    }
    return true;
}

} // namespace

bool rules_allow(const nlohmann::json& rules, const platform::HostSystem& os) {
    if (!rules.is_array() || rules.empty())
        return true;
    bool allowed = false;
    for (const auto& rule : rules) {
        if (!rule.is_object() || !rule_applies(rule, os))
            continue;
        allowed = rule.value("action", std::string()) == "allow";
    }
    return allowed;
}

} // namespace corvane::gameinstall
