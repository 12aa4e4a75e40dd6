#include "raw_tls_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <openssl/ssl.h>

#include <chrono>
#include <stdexcept>

namespace corvane::testing {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
void close_socket(Socket socket) {
    closesocket(socket);
}
#else
using Socket = int;
void close_socket(Socket socket) {
    close(socket);
}
#endif

SSL_CTX* context_of(void* context) {
    return static_cast<SSL_CTX*>(context);
}

} // namespace

RawTlsServer::RawTlsServer(std::string answer, Ending ending)
    : m_certificates(make_test_certificates(m_dir.path())), m_answer(std::move(answer)),
      m_ending(ending) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    m_context = context;
    if (!context ||
        SSL_CTX_use_certificate_file(context, m_certificates.cert_file.string().c_str(),
                                     SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, m_certificates.key_file.string().c_str(),
                                    SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("raw TLS server: certificate not accepted");

#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    const Socket listener = socket(AF_INET, SOCK_STREAM, 0);
    m_listener = static_cast<std::intptr_t>(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("raw TLS server cannot listen");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

RawTlsServer::~RawTlsServer() {
    m_stopping = true;
    m_thread.join();
    close_socket(static_cast<Socket>(m_listener));
    SSL_CTX_free(context_of(m_context));
}

std::string RawTlsServer::base_url() const {
    return "https://127.0.0.1:" + std::to_string(m_port);
}

net::HttpClient RawTlsServer::client() const {
    net::ClientOptions options;
    options.ca_bundle = m_certificates.ca_file;
    return net::HttpClient(options);
}

void RawTlsServer::serve() {
    const auto listener = static_cast<Socket>(m_listener);
    while (!m_stopping) {
        // Waits a little at a time so that the destructor's stop is seen soon.
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listener, &ready);
        timeval wait{0, 50 * 1000};
        if (select(static_cast<int>(listener) + 1, &ready, nullptr, nullptr, &wait) <= 0)
            continue;
        const Socket connection = accept(listener, nullptr, nullptr);
#ifdef _WIN32
        if (connection == INVALID_SOCKET)
            continue;
#else
        if (connection < 0)
            continue;
#endif
        ++m_accepted;
        answer_one(static_cast<std::intptr_t>(connection));
        close_socket(connection);
    }
}

void RawTlsServer::answer_one(std::intptr_t connection) {
    SSL* ssl = SSL_new(context_of(m_context));
    SSL_set_fd(ssl, static_cast<int>(connection));
    if (SSL_accept(ssl) == 1) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const int read = SSL_read(ssl, buffer, sizeof(buffer));
            if (read <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(read));
        }
        std::size_t sent = 0;
        while (sent < m_answer.size()) {
            const int written =
                SSL_write(ssl, m_answer.data() + sent, static_cast<int>(m_answer.size() - sent));
            if (written <= 0)
                break;
            sent += static_cast<std::size_t>(written);
        }
        if (m_ending == Ending::close_notify)
            SSL_shutdown(ssl);
    }
    // Without SSL_shutdown the peer sees the TCP stream end with no close-notify before it.
    SSL_free(ssl);
}

} // namespace corvane::testing
