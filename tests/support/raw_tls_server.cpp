#include "raw_tls_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace corvane::testing {

namespace {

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
        SSL_CTX_use_certificate_file(context, m_certificates.cert_file.c_str(), SSL_FILETYPE_PEM) !=
            1 ||
        SSL_CTX_use_PrivateKey_file(context, m_certificates.key_file.c_str(), SSL_FILETYPE_PEM) !=
            1)
        throw std::runtime_error("raw TLS server: certificate not accepted");

    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, 16) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("raw TLS server cannot listen");
    m_port = ntohs(address.sin_port);
    if (pipe2(m_stop_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("raw TLS server: no pipe");
    m_thread = std::thread([this] { serve(); });
}

RawTlsServer::~RawTlsServer() {
    (void)!write(m_stop_pipe[1], "x", 1);
    m_thread.join();
    close(m_stop_pipe[0]);
    close(m_stop_pipe[1]);
    close(m_listener);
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
    for (;;) {
        pollfd waits[2] = {{m_listener, POLLIN, 0}, {m_stop_pipe[0], POLLIN, 0}};
        if (poll(waits, 2, -1) < 0)
            continue;
        if (waits[1].revents != 0)
            return;
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        ++m_accepted;
        answer_one(connection);
        close(connection);
    }
}

void RawTlsServer::answer_one(int connection) {
    SSL* ssl = SSL_new(context_of(m_context));
    SSL_set_fd(ssl, connection);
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
