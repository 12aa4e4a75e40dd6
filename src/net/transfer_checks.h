#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::net {

// libcurl's global set-up, run once for the whole process before its first transfer, whichever
// client (single requests or parallel downloads) and whichever thread comes first.
// Throws NetworkError when libcurl cannot be loaded.
void ensure_curl_initialised();

struct ClientOptions;

// The transport's rules, set on `curl` for every transfer of both clients: https only, also for
// redirects (at most `options.max_redirects` of them); the server's certificate and name always
// verified, against the build's CA bundle when it names one, else the system's store; the
// connection's set-up (TCP and TLS) bounded by `connect_timeout`; no signals.
void apply_transport_rules(CURL* curl, const ClientOptions& options,
                           std::chrono::milliseconds connect_timeout);

// A parallel download's stall: less than one byte a second over the whole of `stall` ends the
// transfer.
void apply_stall_limit(CURL* curl, std::chrono::milliseconds stall);

// What a failed transfer means for the player, one text per libcurl code for both clients.
// `waiting_for_data`: the connection stood and the server went silent (the stall time-out),
// rather than never being made.
std::string curl_failure_text(CURLcode code, bool waiting_for_data);

// The rules every transfer of the launcher follows beyond curl's own checks, shared by the
// single requests and the parallel downloads:
// - no proxy is taken from the environment;
// - of the content codings only gzip and deflate are undone; an answer in any other coding
//   (br, zstd, ...) was never asked for and is refused;
// - a body without length framing (no Content-Length, not chunked, not HTTP/2) is whole only
//   when the server ended TLS with a close-notify; a bare TCP close may have cut it short.
class TransferChecks {
public:
    TransferChecks();
    ~TransferChecks();
    TransferChecks(const TransferChecks&) = delete;
    TransferChecks& operator=(const TransferChecks&) = delete;

    // Sets the options on `curl`; this object must outlive the transfer.
    void attach(CURL* curl);

    // Redirects are then followed only to the origin (scheme, host, port) of the URL being
    // fetched: a request whose body must not reach another server (the password).
    void keep_to_one_origin() { m_one_origin = true; }

    // The redirect target that stopped the transfer, empty when none did.
    const std::string& refused_redirect() const { return m_refused_redirect; }

    // The coding that stopped the transfer, empty when none did.
    const std::string& refused_coding() const { return m_refused_coding; }

    // After curl ended a transfer without error: the failure to report when the body cannot
    // be taken as whole, nothing when it can.
    std::optional<std::string> body_problem(CURL* curl) const;

private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user);
    void note_connection();

    bool leaves_origin(std::string_view location) const;

    CURL* m_curl = nullptr;
    bool m_one_origin = false;
    std::string m_refused_redirect;

    bool m_length_framed = false;
    std::string m_refused_coding;
    // Set by the TLS layer when the server's close-notify arrives on the connection this
    // transfer uses; shared with that connection, which may outlive or die before the transfer.
    std::shared_ptr<std::atomic<bool>> m_close_notify;
};

} // namespace corvane::net
