#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "temp_dir.h"

namespace corvane::testing {

struct TestCertificates {
    std::filesystem::path ca_file;   // PEM of the test CA: what a client must trust
    std::filesystem::path cert_file; // server certificate for 127.0.0.1 and localhost
    std::filesystem::path key_file;
};

// Makes a fresh CA and a server certificate signed by it (valid for 127.0.0.1, ::1, localhost
// and 모드.localhost, which libcurl sends to the loopback as it does any *.localhost) under
// `dir`.
TestCertificates make_test_certificates(const std::filesystem::path& dir,
                                        const std::string& ca_name = "Corvane Test CA");

struct RecordedRequest {
    std::string method;
    std::string path;   // without the query
    std::string target; // path with query, as sent
    std::multimap<std::string, std::string> headers;
    std::string body;
    int client_port = 0; // tells one connection from another
};

// An HTTPS server on 127.0.0.1 with a free port and a CA made at test time. Register routes
// on `routes()` (the cpp-httplib server) before `start()`. Every request is recorded.
class HttpsTestServer {
public:
    HttpsTestServer();
    // A server on a fixed port whose CA and certificate are written to `certificate_dir` (the
    // demo server, whose CA a launcher build names).
    HttpsTestServer(int port, const std::filesystem::path& certificate_dir);
    ~HttpsTestServer();

    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    httplib::Server& routes() { return *m_server; }
    void start();
    void stop();

    int port() const { return m_port; }
    std::string base_url() const; // "https://127.0.0.1:PORT"
    const std::filesystem::path& ca_file() const { return m_certificates.ca_file; }
    const TestCertificates& certificates() const { return m_certificates; }

    // A client that trusts this server's CA.
    net::HttpClient client() const;

    std::vector<RecordedRequest> requests() const;
    int request_count(const std::string& path) const;
    // From now on a request for `held` waits until one for `awaited` has come in (ten
    // seconds at most) before it is answered itself; the flag tells whether that happened. A
    // client that asks for the two one after the other never gets `awaited` in meanwhile.
    std::shared_ptr<const std::atomic<bool>> hold_until_requested(const std::string& held,
                                                                  const std::string& awaited);
    // The same with any condition, looked at every few milliseconds. Holds on different files
    // stand side by side.
    std::shared_ptr<const std::atomic<bool>> hold_until(const std::string& held,
                                                        std::function<bool()> condition);
    // From now on the body of `path` goes out in ten pieces spread evenly over `duration`, as
    // on a slow line.
    void trickle(const std::string& path, std::chrono::milliseconds duration);
    int total_requests() const;
    void clear_requests();

    // Convenience routes.
    void serve(const std::string& path, std::string body,
               std::string content_type = "application/octet-stream", int status = 200);

private:
    void set_up_server();

    TempDir m_dir;
    TestCertificates m_certificates;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    struct Hold {
        std::string path;
        std::function<bool()> condition;
        std::shared_ptr<std::atomic<bool>> meanwhile;
    };
    std::vector<Hold> m_holds;                                   // under m_mutex
    std::map<std::string, std::chrono::milliseconds> m_trickled; // under m_mutex
};

// A plain-HTTP server on 127.0.0.1 (for redirect-to-http and scheme tests).
class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    httplib::Server& routes() { return m_server; }
    void start();
    std::string base_url() const; // "http://127.0.0.1:PORT"
    int total_requests() const { return m_total; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_total{0};
};

// A TCP listener on 127.0.0.1 with a free port that accepts connections (the system completes
// them) but never reads or answers: a server that went silent.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return m_port; }

private:
    socket_t m_socket;
    int m_port = 0;
};

} // namespace corvane::testing
