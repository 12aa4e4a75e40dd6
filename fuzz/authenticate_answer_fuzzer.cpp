// The authentication server's answer to a sign-in.
#include <stdexcept>

#include "fuzz_support.h"
#include "launch/sign_in.h"
#include "settings/password_codec.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the status: mostly 200, else a refusal or something odd.
    const long statuses[] = {200, 200, 200, 403, 401, 500, 204, 302};
    const long status = statuses[data[0] % 8];
    const std::string body(fuzz::as_text(data + 1, size - 1));
    try {
        const launch::SignInResult result = launch::read_authenticate_answer(status, body);
        fuzz::require(status == 200, "only a 200 answer signs in");
    } catch (const std::runtime_error& error) {
        // The message is shown to the player.
        fuzz::require(error.what()[0] != '\0', "a refusal says why");
    }
    return 0;
}
