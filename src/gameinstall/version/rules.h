#pragma once

#include <nlohmann/json.hpp>

#include "gameinstall/system_names.h"

namespace corvane::gameinstall {

// Whether a library or argument with this "rules" list is used on `os`. No rules (or an
// empty list) allow. Otherwise the answer starts as disallow and every rule that applies
// replaces it with its action, in order. A rule applies when all its conditions hold:
// os.name equals the system's name; os.arch matches the system's arch as a whole-string
// regex (it names an architecture); os.version is searched for in the system's version (the
// published patterns carry their own "^" anchor); every listed feature equals ours, and this
// launcher has every feature off (no demo, no custom resolution, no quick play).
bool rules_allow(const nlohmann::json& rules, const platform::HostSystem& os);

} // namespace corvane::gameinstall
