#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "https_test_server.h"
#include "net/http_client.h"
#include "temp_dir.h"

namespace corvane::testing {

// A TLS server on 127.0.0.1 that reads one request per connection and answers it with fixed
// bytes, for answers cpp-httplib never sends: a body without any length framing, a connection
// ended by a bare TCP close instead of a TLS close-notify. It also counts every TCP
// connection it accepts, whether or not TLS is spoken on it.
class RawTlsServer {
public:
    enum class Ending { close_notify, bare_tcp_close };

    RawTlsServer(std::string answer, Ending ending);
    ~RawTlsServer();

    RawTlsServer(const RawTlsServer&) = delete;
    RawTlsServer& operator=(const RawTlsServer&) = delete;

    int port() const { return m_port; }
    std::string base_url() const; // "https://127.0.0.1:PORT"
    const std::filesystem::path& ca_file() const { return m_certificates.ca_file; }
    net::HttpClient client() const;
    int accepted_connections() const { return m_accepted; }

private:
    void serve();
    void answer_one(std::intptr_t connection);

    TempDir m_dir;
    TestCertificates m_certificates;
    std::string m_answer;
    Ending m_ending;
    void* m_context = nullptr;     // SSL_CTX
    std::intptr_t m_listener = -1; // a socket of the platform's own type
    std::atomic<bool> m_stopping{false};
    int m_port = 0;
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

} // namespace corvane::testing
