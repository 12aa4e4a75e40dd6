#pragma once

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::testing {

// The community's own servers as a launcher sees them: the notice, the mod list and its mods,
// the injector, and a Yggdrasil authentication endpoint with one account. Used by the
// end-to-end tests and by the demo server in tools/.
class StandInCommunity {
public:
    struct Account {
        std::string email;
        std::string password;
        std::string profile_id;
        std::string profile_name;
    };

    StandInCommunity(std::string notice, std::string injector_jar, Account account);

    // A mod listed as <base>/mods/<url_name> (which may hold escapes, spaces or Korean letters)
    // and served there.
    void add_mod(const std::string& url_name, std::string bytes);

    // Registers every route; `base_url` is the server's own https base, used in the mod list.
    void serve(httplib::Server& server, const std::string& base_url);

    const Account& account() const { return m_account; }
    // The access token handed out at the last successful sign-in.
    std::string last_token() const;
    int sign_ins() const { return m_sign_ins; }
    int refusals() const { return m_refusals; }

private:
    std::string m_notice;
    std::string m_injector_jar;
    Account m_account;
    std::vector<std::pair<std::string, std::string>> m_mods;
    mutable std::mutex m_mutex;
    std::string m_last_token;
    std::atomic<int> m_sign_ins{0};
    std::atomic<int> m_refusals{0};
};

} // namespace corvane::testing
