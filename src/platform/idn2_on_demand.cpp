// Linux only: libidn2 is opened at the first host name with letters beyond ASCII, not with the
// program (libcurl brings it at the first request anyway). A missing library fails the way
// libidn2's own failures look.
#include <idn2.h>

#include "platform/system_library.h"

namespace {

const corvane::platform::SystemLibrary& idn2() {
    static const corvane::platform::SystemLibrary library("libidn2.so.0");
    return library;
}

} // namespace

CORVANE_ON_DEMAND_DEFINITION int idn2_to_ascii_8z(const char* input, char** output, int flags) {
    static const auto real = idn2().function<decltype(idn2_to_ascii_8z)>("idn2_to_ascii_8z");
    return real ? real(input, output, flags) : IDN2_MALLOC;
}

CORVANE_ON_DEMAND_DEFINITION void idn2_free(void* pointer) {
    static const auto real = idn2().function<decltype(idn2_free)>("idn2_free");
    if (real)
        real(pointer);
}
