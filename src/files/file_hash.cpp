#include "files/file_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace corvane::files {

struct Sha1Hasher::Context {
    EVP_MD_CTX* md = nullptr;
};

Sha1Hasher::Sha1Hasher() : m_context(std::make_unique<Context>()) {
    m_context->md = EVP_MD_CTX_new();
    if (m_context->md == nullptr || EVP_DigestInit_ex(m_context->md, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 계산을 시작할 수 없습니다.");
}

Sha1Hasher::~Sha1Hasher() {
    EVP_MD_CTX_free(m_context->md);
}

void Sha1Hasher::update(const void* data, std::size_t size) {
    if (size > 0)
        EVP_DigestUpdate(m_context->md, data, size);
}

std::string Sha1Hasher::finish_hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->md, digest.data(), &length);
    EVP_DigestInit_ex(m_context->md, EVP_sha1(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

std::string sha1_hex(std::string_view data) {
    Sha1Hasher hasher;
    hasher.update(data);
    return hasher.finish_hex();
}

std::optional<std::string> sha1_hex_of_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Sha1Hasher hasher;
    std::array<char, 64 * 1024> buffer{};
    while (in) {
        in.read(buffer.data(), buffer.size());
        hasher.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return std::nullopt;
    return hasher.finish_hex();
}

static bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool file_matches(const std::filesystem::path& path, std::string_view sha1,
                  std::optional<std::uint64_t> size) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    if (size) {
        const auto actual = std::filesystem::file_size(path, error);
        if (error || actual != *size)
            return false;
    }
    const auto actual_sha1 = sha1_hex_of_file(path);
    return actual_sha1 && equal_ignoring_case(*actual_sha1, sha1);
}

bool is_sha1_hex(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c)) != 0;
           });
}

std::string sha1_mismatch_text(std::string_view actual, std::string_view expected) {
    return "SHA-1 검증에 실패했습니다 (받은 값 " + std::string(actual) + ", 기대한 값 " +
           std::string(expected) + ")";
}

} // namespace corvane::files
