#include "https_test_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace corvane::testing {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key make_key() {
    Key key(EVP_RSA_gen(2048));
    if (!key)
        throw std::runtime_error("cannot make an RSA key");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        throw std::runtime_error("cannot make a certificate extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

Cert make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                      EVP_PKEY* issuer_key, bool is_ca, long serial) {
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (is_ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage,
                      "critical,digitalSignature,keyEncipherment");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name,
                      "DNS:localhost,DNS:xn--hy1by3i.localhost,IP:127.0.0.1,IP:::1");
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    if (!X509_sign(cert.get(), issuer_key, EVP_sha256()))
        throw std::runtime_error("cannot sign a certificate");
    return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
    FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file || !PEM_write_X509(file, cert))
        throw std::runtime_error("cannot write " + path.string());
    std::fclose(file);
}

void write_pem(const std::filesystem::path& path, EVP_PKEY* key) {
    FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file || !PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr))
        throw std::runtime_error("cannot write " + path.string());
    std::fclose(file);
}

RecordedRequest record(const httplib::Request& request) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.target = request.target;
    for (const auto& [name, value] : request.headers)
        recorded.headers.emplace(name, value);
    recorded.body = request.body;
    recorded.client_port = request.remote_port;
    return recorded;
}

// The answer's body as a provider that hands it out in ten pieces, one every tenth of
// `duration`; its length and type stay as the route set them.
void trickle_body(httplib::Response& response, std::chrono::milliseconds duration) {
    auto body = std::make_shared<std::string>(std::move(response.body));
    response.body.clear();
    const std::string type = response.get_header_value("Content-Type");
    response.headers.erase("Content-Type");
    const std::size_t piece = std::max<std::size_t>(1, (body->size() + 9) / 10);
    response.set_content_provider(
        body->size(), type,
        [body, piece, pause = duration / 10](std::size_t offset, std::size_t length,
                                             httplib::DataSink& sink) {
            std::this_thread::sleep_for(pause);
            return sink.write(body->data() + offset, std::min(piece, length));
        });
}

void wait_until_running(httplib::Server& server) {
    for (int i = 0; i < 500 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!server.is_running())
        throw std::runtime_error("test server did not start");
}

} // namespace

TestCertificates make_test_certificates(const std::filesystem::path& dir,
                                        const std::string& ca_name) {
    std::filesystem::create_directories(dir);
    static std::atomic<long> serial{1000};
    Key ca_key = make_key();
    Cert ca = make_certificate(ca_key.get(), ca_name, nullptr, ca_key.get(), true, ++serial);
    Key server_key = make_key();
    Cert server =
        make_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false, ++serial);
    TestCertificates certificates{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    write_pem(certificates.ca_file, ca.get());
    write_pem(certificates.cert_file, server.get());
    write_pem(certificates.key_file, server_key.get());
    return certificates;
}

HttpsTestServer::HttpsTestServer() : m_certificates(make_test_certificates(m_dir.path())) {
    set_up_server();
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("test server cannot bind");
}

HttpsTestServer::HttpsTestServer(int port, const std::filesystem::path& certificate_dir)
    : m_certificates(make_test_certificates(certificate_dir)) {
    set_up_server();
    if (!m_server->bind_to_port("127.0.0.1", port))
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    m_port = port;
}

void HttpsTestServer::set_up_server() {
    m_server = std::make_unique<httplib::SSLServer>(m_certificates.cert_file.string().c_str(),
                                                    m_certificates.key_file.string().c_str());
    if (!m_server->is_valid())
        throw std::runtime_error("test server certificate not accepted");
    // Recorded once the request is read and before the answer goes out: a logger runs only after
    // it is sent, so a client that has its answer could look before the request is recorded.
    m_server->set_post_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(record(request));
            if (const auto trickled = m_trickled.find(request.path);
                trickled != m_trickled.end() && !response.body.empty())
                trickle_body(response, trickled->second);
        });
    m_server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::vector<Hold> holds;
        {
            std::lock_guard lock(m_mutex);
            for (const Hold& hold : m_holds)
                if (hold.path == request.path)
                    holds.push_back(hold);
        }
        for (const Hold& hold : holds) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!hold.condition() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            *hold.meanwhile = hold.condition();
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_server->set_keep_alive_max_count(1000);
    // Parallel downloads keep many connections alive at once; the default 8 workers would make
    // later connections wait.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(32); };
}

HttpsTestServer::~HttpsTestServer() {
    stop();
}

void HttpsTestServer::start() {
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    wait_until_running(*m_server);
}

void HttpsTestServer::stop() {
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

std::string HttpsTestServer::base_url() const {
    return "https://127.0.0.1:" + std::to_string(m_port);
}

net::HttpClient HttpsTestServer::client() const {
    net::ClientOptions options;
    options.ca_bundle = m_certificates.ca_file;
    return net::HttpClient(options);
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int HttpsTestServer::request_count(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    int count = 0;
    for (const auto& request : m_requests)
        count += request.path == path ? 1 : 0;
    return count;
}

std::shared_ptr<const std::atomic<bool>>
HttpsTestServer::hold_until_requested(const std::string& held, const std::string& awaited) {
    return hold_until(held, [this, awaited] { return request_count(awaited) > 0; });
}

std::shared_ptr<const std::atomic<bool>>
HttpsTestServer::hold_until(const std::string& held, std::function<bool()> condition) {
    auto meanwhile = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_mutex);
    m_holds.push_back({held, std::move(condition), meanwhile});
    return meanwhile;
}

void HttpsTestServer::trickle(const std::string& path, std::chrono::milliseconds duration) {
    std::lock_guard lock(m_mutex);
    m_trickled[path] = duration;
}

int HttpsTestServer::total_requests() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

void HttpsTestServer::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void HttpsTestServer::serve(const std::string& path, std::string body, std::string content_type,
                            int status) {
    m_server->Get(path, [body = std::move(body), content_type = std::move(content_type),
                         status](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, content_type.c_str());
    });
}

HttpTestServer::HttpTestServer() {
    m_server.set_post_routing_handler(
        [this](const httplib::Request&, const httplib::Response&) { ++m_total; });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("test server cannot bind");
}

HttpTestServer::~HttpTestServer() {
    if (m_thread.joinable()) {
        m_server.stop();
        m_thread.join();
    }
}

void HttpTestServer::start() {
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    wait_until_running(m_server);
}

std::string HttpTestServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

SilentListener::SilentListener() : m_socket(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (m_socket == INVALID_SOCKET)
        throw std::runtime_error("cannot open a test socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_socket, 4) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        httplib::detail::close_socket(m_socket);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    httplib::detail::close_socket(m_socket);
}

} // namespace corvane::testing
