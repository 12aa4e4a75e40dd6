#include "gameinstall/rules.h"

#include <regex>

namespace corvane::gameinstall {

namespace {

bool regex_matches_whole(const std::string& pattern, const std::string& text) {
    try {
        return std::regex_match(text, std::regex(pattern));
    } catch (const std::regex_error&) {
        return false;
    }
}

bool regex_found_in(const std::string& pattern, const std::string& text) {
    try {
        return std::regex_search(text, std::regex(pattern));
    } catch (const std::regex_error&) {
        return false;
    }
}

bool rule_applies(const nlohmann::json& rule, const OsDescription& os) {
    if (auto it = rule.find("os"); it != rule.end() && it->is_object()) {
        const auto& condition = *it;
        if (auto name = condition.find("name"); name != condition.end() && name->is_string())
            if (name->get<std::string>() != os.name)
                return false;
        if (auto arch = condition.find("arch"); arch != condition.end() && arch->is_string())
            if (!regex_matches_whole(arch->get<std::string>(), os.arch))
                return false;
        if (auto version = condition.find("version");
            version != condition.end() && version->is_string())
            if (!regex_found_in(version->get<std::string>(), os.version))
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

bool rules_allow(const nlohmann::json& rules, const OsDescription& os) {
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
