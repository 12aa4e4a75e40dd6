/*
 * Picks one Forge build for a game version from the published promotions list. find_forge_version
 * downloads and parses the list, then leaves the choice to forge_version_from_promotions, which
 * works on parsed JSON alone and needs no network. Text that is not JSON throws, while a list with
 * no usable build gives nullopt, so callers have two different outcomes to handle.
 */
#include "gameinstall/forge/forge_lookup.h"

#include "files/outside_json.h"
#include "gameinstall/install_error.h"
#include "net/url.h"

namespace corvane::gameinstall {

using nlohmann::json;

std::optional<std::string> forge_version_from_promotions(const json& promotions,
                                                         const std::string& game_version) {
    const auto promos = promotions.find("promos");
    if (promos == promotions.end() || !promos->is_object())
        return std::nullopt;
    // The order is the preference: "1.20.1-recommended" is tried before "1.20.1-latest". A
    // missing, empty or non-string value falls through to the next key.
    for (const char* kind : {"-recommended", "-latest"}) {
        const auto found = promos->find(game_version + kind);
        if (found != promos->end() && found->is_string() && !found->get<std::string>().empty())
            return found->get<std::string>();
    }
    return std::nullopt;
}

std::optional<std::string> find_forge_version(const std::string& game_version,
                                              net::ParallelDownloader& downloader,
                                              const std::string& mirror_base,
                                              std::stop_token stop) {
    const std::string body =
        downloader.fetch(net::apply_mirror(forge_promotions_url, mirror_base), {}, std::move(stop));
    json promotions;
    try {
        promotions = files::parse_outside_json(body);
    } catch (const files::JsonError&) {
        throw GameInstallError("Forge 버전 목록을 읽지 못했습니다.");
    }
    return forge_version_from_promotions(promotions, game_version);
}

} // namespace corvane::gameinstall
