// Passwords from older settings files are decoded from whatever text the file holds.
#include "fuzz_support.h"
#include "settings/password_codec.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);

    const std::string decoded = settings::decode_pw(input);
    fuzz::require(settings::is_valid_utf8(decoded), "decode_pw gives UTF-8 or nothing");
    if (!decoded.empty())
        fuzz::require(settings::decode_pw(settings::encode_pw(decoded)) == decoded,
                      "a decoded password encodes and decodes to itself");

    const std::string encoded = settings::encode_pw(input);
    fuzz::require(encoded.size() % 4 == 0, "encode_pw pads to whole groups");
    fuzz::require(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789+/=") == std::string::npos,
                  "encode_pw writes only the Base64 alphabet");
    if (settings::is_valid_utf8(input))
        fuzz::require(settings::decode_pw(encoded) == input,
                      "every UTF-8 password comes back from encode_pw and decode_pw");
    return 0;
}
