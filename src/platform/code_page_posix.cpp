#include "platform/code_page.h"

#include <cerrno>
#include <iconv.h>

namespace corvane::platform {

// Converts through the system's iconv; an invalid byte becomes U+FFFD and decoding goes on
// after it. Returns false when the system does not know the charset.
bool decode_with_system(std::string_view bytes, const std::string& name, std::string& out) {
    // CP949 is a superset of EUC-KR that Korean servers often send under the EUC-KR label.
    const bool korean = name == "euc-kr" || name == "euckr" || name == "cp949" ||
                        name == "ks_c_5601-1987" || name == "windows-949" || name == "uhc";
    iconv_t converter = iconv_open("UTF-8", korean ? "CP949" : name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    if (korean) {
        // One character at a time, as on Windows: glibc steps over some unassigned pairs
        // before refusing them, so where a bulk conversion stopped says nothing about where
        // the bad character began.
        decode_by_character(
            bytes, [](unsigned char c) { return c >= 0x81 && c <= 0xFE; },
            [&](std::string_view character, std::string& text) {
                char* in = const_cast<char*>(character.data());
                std::size_t in_left = character.size();
                char buffer[8];
                char* out_ptr = buffer;
                std::size_t out_left = sizeof buffer;
                if (iconv(converter, &in, &in_left, &out_ptr, &out_left) ==
                        static_cast<std::size_t>(-1) ||
                    in_left != 0) {
                    iconv(converter, nullptr, nullptr, nullptr, nullptr);
                    return false;
                }
                text.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
                return true;
            },
            out);
        iconv_close(converter);
        return true;
    }
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buffer[4096];
    while (in_left > 0) {
        char* out_ptr = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t result = iconv(converter, &in, &in_left, &out_ptr, &out_left);
        out.append(buffer, static_cast<std::size_t>(out_ptr - buffer));
        if (result != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        out += replacement_character;
        // An incomplete sequence at the end; or glibc's CP949 took an unassigned pair whole
        // before refusing it, and nothing is left to skip.
        if (errno == EINVAL || in_left == 0)
            break;
        ++in; // EILSEQ: skip the offending byte
        --in_left;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(converter);
    return true;
}

} // namespace corvane::platform
