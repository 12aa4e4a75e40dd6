// Linux only: OpenSSL's libcrypto and libssl are loaded at the first hash or TLS check, not at
// start-up. Loading libcrypto cost the window's first frame about 3 ms; libcurl, loaded by the
// first request, brings both anyway. A function whose library cannot be loaded fails the way
// its own failures look (nullptr, 0, -1), which the callers already report.
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "platform/system_library.h"

static_assert(OPENSSL_VERSION_MAJOR == 3, "the library names below are OpenSSL 3's");

namespace {

const corvane::platform::SystemLibrary& crypto() {
    static const corvane::platform::SystemLibrary library("libcrypto.so.3");
    return library;
}

const corvane::platform::SystemLibrary& ssl() {
    static const corvane::platform::SystemLibrary library("libssl.so.3");
    return library;
}

} // namespace

CORVANE_ON_DEMAND_DEFINITION EVP_MD_CTX* EVP_MD_CTX_new(void) {
    static const auto real = crypto().function<decltype(EVP_MD_CTX_new)>("EVP_MD_CTX_new");
    return real ? real() : nullptr;
}

CORVANE_ON_DEMAND_DEFINITION void EVP_MD_CTX_free(EVP_MD_CTX* context) {
    static const auto real = crypto().function<decltype(EVP_MD_CTX_free)>("EVP_MD_CTX_free");
    if (real)
        real(context);
}

CORVANE_ON_DEMAND_DEFINITION const EVP_MD* EVP_sha1(void) {
    static const auto real = crypto().function<decltype(EVP_sha1)>("EVP_sha1");
    return real ? real() : nullptr;
}

CORVANE_ON_DEMAND_DEFINITION int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type,
                                                   ENGINE* engine) {
    static const auto real = crypto().function<decltype(EVP_DigestInit_ex)>("EVP_DigestInit_ex");
    return real ? real(context, type, engine) : 0;
}

CORVANE_ON_DEMAND_DEFINITION int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data,
                                                  size_t size) {
    static const auto real = crypto().function<decltype(EVP_DigestUpdate)>("EVP_DigestUpdate");
    return real ? real(context, data, size) : 0;
}

CORVANE_ON_DEMAND_DEFINITION int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest,
                                                    unsigned int* size) {
    static const auto real = crypto().function<decltype(EVP_DigestFinal_ex)>("EVP_DigestFinal_ex");
    return real ? real(context, digest, size) : 0;
}

CORVANE_ON_DEMAND_DEFINITION int CRYPTO_get_ex_new_index(int class_index, long argl, void* argp,
                                                         CRYPTO_EX_new* new_function,
                                                         CRYPTO_EX_dup* dup_function,
                                                         CRYPTO_EX_free* free_function) {
    static const auto real =
        crypto().function<decltype(CRYPTO_get_ex_new_index)>("CRYPTO_get_ex_new_index");
    return real ? real(class_index, argl, argp, new_function, dup_function, free_function) : -1;
}

CORVANE_ON_DEMAND_DEFINITION SSL_CTX* SSL_get_SSL_CTX(const SSL* connection) {
    static const auto real = ssl().function<decltype(SSL_get_SSL_CTX)>("SSL_get_SSL_CTX");
    return real ? real(connection) : nullptr;
}

CORVANE_ON_DEMAND_DEFINITION void* SSL_CTX_get_ex_data(const SSL_CTX* context, int index) {
    static const auto real = ssl().function<decltype(SSL_CTX_get_ex_data)>("SSL_CTX_get_ex_data");
    return real ? real(context, index) : nullptr;
}

CORVANE_ON_DEMAND_DEFINITION int SSL_CTX_set_ex_data(SSL_CTX* context, int index, void* data) {
    static const auto real = ssl().function<decltype(SSL_CTX_set_ex_data)>("SSL_CTX_set_ex_data");
    return real ? real(context, index, data) : 0;
}

CORVANE_ON_DEMAND_DEFINITION void
SSL_CTX_set_info_callback(SSL_CTX* context, void (*callback)(const SSL*, int, int)) {
    static const auto real =
        ssl().function<decltype(SSL_CTX_set_info_callback)>("SSL_CTX_set_info_callback");
    if (real)
        real(context, callback);
}
