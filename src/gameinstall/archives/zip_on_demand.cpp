// Linux only: libzip is loaded at the first archive the installation opens, not at start-up.
// It brings libcrypto and libbz2 with it, which cost the window's first frame about 3 ms while
// a launcher that finds its game installed may never open an archive. Without the library,
// zip_open fails with an internal error, which its callers report.
// The header marks each function as the library's export; here they are the program's own.
#define ZIP_EXTERN
#include <zip.h>

#include "platform/system_library.h"

namespace {

const corvane::platform::SystemLibrary& libzip() {
    static const corvane::platform::SystemLibrary library("libzip.so.4");
    return library;
}

} // namespace

CORVANE_ON_DEMAND_DEFINITION zip_t* zip_open(const char* path, int flags, int* error) {
    static const auto real = libzip().function<decltype(zip_open)>("zip_open");
    if (real)
        return real(path, flags, error);
    if (error)
        *error = ZIP_ER_INTERNAL;
    return nullptr;
}

CORVANE_ON_DEMAND_DEFINITION void zip_discard(zip_t* archive) {
    static const auto real = libzip().function<decltype(zip_discard)>("zip_discard");
    if (real)
        real(archive);
}

CORVANE_ON_DEMAND_DEFINITION zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
    static const auto real =
        libzip().function<decltype(zip_get_num_entries)>("zip_get_num_entries");
    return real ? real(archive, flags) : -1;
}

CORVANE_ON_DEMAND_DEFINITION const char* zip_get_name(zip_t* archive, zip_uint64_t index,
                                                      zip_flags_t flags) {
    static const auto real = libzip().function<decltype(zip_get_name)>("zip_get_name");
    return real ? real(archive, index, flags) : nullptr;
}

CORVANE_ON_DEMAND_DEFINITION zip_int64_t zip_name_locate(zip_t* archive, const char* name,
                                                         zip_flags_t flags) {
    static const auto real = libzip().function<decltype(zip_name_locate)>("zip_name_locate");
    return real ? real(archive, name, flags) : -1;
}

CORVANE_ON_DEMAND_DEFINITION int
zip_file_get_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags,
                                 zip_uint8_t* system, zip_uint32_t* attributes) {
    static const auto real = libzip().function<decltype(zip_file_get_external_attributes)>(
        "zip_file_get_external_attributes");
    return real ? real(archive, index, flags, system, attributes) : -1;
}

CORVANE_ON_DEMAND_DEFINITION void zip_stat_init(zip_stat_t* stat) {
    static const auto real = libzip().function<decltype(zip_stat_init)>("zip_stat_init");
    if (real)
        real(stat);
}

CORVANE_ON_DEMAND_DEFINITION int zip_stat_index(zip_t* archive, zip_uint64_t index,
                                                zip_flags_t flags, zip_stat_t* stat) {
    static const auto real = libzip().function<decltype(zip_stat_index)>("zip_stat_index");
    return real ? real(archive, index, flags, stat) : -1;
}

CORVANE_ON_DEMAND_DEFINITION zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index,
                                                         zip_flags_t flags) {
    static const auto real = libzip().function<decltype(zip_fopen_index)>("zip_fopen_index");
    return real ? real(archive, index, flags) : nullptr;
}

CORVANE_ON_DEMAND_DEFINITION zip_int64_t zip_fread(zip_file_t* file, void* buffer,
                                                   zip_uint64_t size) {
    static const auto real = libzip().function<decltype(zip_fread)>("zip_fread");
    return real ? real(file, buffer, size) : -1;
}

CORVANE_ON_DEMAND_DEFINITION int zip_fclose(zip_file_t* file) {
    static const auto real = libzip().function<decltype(zip_fclose)>("zip_fclose");
    return real ? real(file) : -1;
}
