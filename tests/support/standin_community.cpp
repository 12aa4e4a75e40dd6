#include "standin_community.h"

#include <nlohmann/json.hpp>

#include "net/url.h"

#include <random>
#include <sstream>

namespace corvane::testing {

namespace {

std::string random_hex(std::size_t length) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += digits[generator() % 16];
    return text;
}

// The answers real Yggdrasil servers give to a refused sign-in.
constexpr const char* invalid_credentials =
    R"({"error":"ForbiddenOperationException","errorMessage":"Invalid credentials. Invalid username or password."})";

} // namespace

StandInCommunity::StandInCommunity(std::string notice, std::string injector_jar, Account account)
    : m_notice(std::move(notice)), m_injector_jar(std::move(injector_jar)),
      m_account(std::move(account)) {}

void StandInCommunity::add_mod(const std::string& url_name, std::string bytes) {
    m_mods.emplace_back(url_name, std::move(bytes));
}

std::string StandInCommunity::last_token() const {
    std::lock_guard lock(m_mutex);
    return m_last_token;
}

void StandInCommunity::serve(httplib::Server& server, const std::string& base_url) {
    server.Get("/1/minecraft/modserver/update.txt",
               [this](const httplib::Request&, httplib::Response& response) {
                   response.set_content(m_notice, "text/plain; charset=utf-8");
               });

    std::string list;
    for (const auto& [name, bytes] : m_mods) {
        list += base_url + "/mods/" + name + "\r\n";
        // The server matches decoded paths; the list carries the name as given.
        server.Get("/mods/" + net::percent_decode(name),
                   [&bytes = bytes](const httplib::Request&, httplib::Response& response) {
                       response.set_content(bytes, "application/java-archive");
                   });
    }
    server.Get("/1/minecraft/modserver/mods.txt",
               [list](const httplib::Request&, httplib::Response& response) {
                   response.set_content(list, "text/plain; charset=utf-8");
               });

    server.Get("/1/orvel/authlib-injector.jar",
               [this](const httplib::Request&, httplib::Response& response) {
                   response.set_content(m_injector_jar, "application/java-archive");
               });

    server.Post("/index.php/api/yggdrasil/authserver/authenticate",
                [this](const httplib::Request& request, httplib::Response& response) {
                    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
                    const bool matches = body.is_object() &&
                                         body.value("username", "") == m_account.email &&
                                         body.value("password", "") == m_account.password;
                    if (!matches) {
                        ++m_refusals;
                        response.status = 403;
                        response.set_content(invalid_credentials, "application/json");
                        return;
                    }
                    const std::string token = random_hex(32);
                    {
                        std::lock_guard lock(m_mutex);
                        m_last_token = token;
                    }
                    ++m_sign_ins;
                    const nlohmann::json profile = {{"id", m_account.profile_id},
                                                    {"name", m_account.profile_name}};
                    const nlohmann::json answer = {
                        {"accessToken", token},
                        {"clientToken", random_hex(32)},
                        {"availableProfiles", nlohmann::json::array({profile})},
                        {"selectedProfile", profile},
                    };
                    response.set_content(answer.dump(), "application/json");
                });
}

} // namespace corvane::testing
