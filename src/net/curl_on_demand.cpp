// Linux only: libcurl is loaded at its first use instead of with the program. Debian's libcurl
// brings 25 more libraries (LDAP, Kerberos, RTMP, GnuTLS, SSH...) whose loading and symbols
// cost the window about a third of its start-up; the first request (the notice, on its worker
// thread) now pays for them, after the window is up. Each function of libcurl that the launcher
// calls is defined here and passes its call on.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <mutex>
#include <string>
#include <type_traits>

#include "net/curl_on_demand.h"
#include "platform/system_library.h"

namespace corvane::net {

namespace {

struct CurlFunctions {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_setopt) multi_setopt = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_strerror) multi_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_free) free = nullptr;
};

struct Loaded {
    CurlFunctions functions;
    bool complete = false;
    std::string failure;
};

template <typename Function>
bool take(const platform::SystemLibrary& library, const char* name, Function& into,
          std::string& failure) {
    into = library.function<std::remove_pointer_t<Function>>(name);
    if (into == nullptr && failure.empty())
        failure = std::string("libcurl에 ") + name + " 함수가 없습니다";
    return into != nullptr;
}

const Loaded& loaded() {
    // A function-local static: loaded exactly once, other threads wait until it is done.
    static const Loaded result = [] {
        Loaded out;
        static const platform::SystemLibrary library("libcurl.so.4");
        if (!library.failure().empty()) {
            out.failure = library.failure();
            return out;
        }
        CurlFunctions& f = out.functions;
        std::string& failure = out.failure;
        bool all = true;
        all &= take(library, "curl_global_init", f.global_init, failure);
        all &= take(library, "curl_easy_init", f.easy_init, failure);
        all &= take(library, "curl_easy_cleanup", f.easy_cleanup, failure);
        all &= take(library, "curl_easy_reset", f.easy_reset, failure);
        all &= take(library, "curl_easy_setopt", f.easy_setopt, failure);
        all &= take(library, "curl_easy_getinfo", f.easy_getinfo, failure);
        all &= take(library, "curl_easy_perform", f.easy_perform, failure);
        all &= take(library, "curl_easy_strerror", f.easy_strerror, failure);
        all &= take(library, "curl_multi_init", f.multi_init, failure);
        all &= take(library, "curl_multi_cleanup", f.multi_cleanup, failure);
        all &= take(library, "curl_multi_setopt", f.multi_setopt, failure);
        all &= take(library, "curl_multi_add_handle", f.multi_add_handle, failure);
        all &= take(library, "curl_multi_remove_handle", f.multi_remove_handle, failure);
        all &= take(library, "curl_multi_perform", f.multi_perform, failure);
        all &= take(library, "curl_multi_poll", f.multi_poll, failure);
        all &= take(library, "curl_multi_wakeup", f.multi_wakeup, failure);
        all &= take(library, "curl_multi_info_read", f.multi_info_read, failure);
        all &= take(library, "curl_multi_strerror", f.multi_strerror, failure);
        all &= take(library, "curl_slist_append", f.slist_append, failure);
        all &= take(library, "curl_slist_free_all", f.slist_free_all, failure);
        all &= take(library, "curl_url", f.url, failure);
        all &= take(library, "curl_url_cleanup", f.url_cleanup, failure);
        all &= take(library, "curl_url_set", f.url_set, failure);
        all &= take(library, "curl_url_get", f.url_get, failure);
        all &= take(library, "curl_free", f.free, failure);
        out.complete = all;
        return out;
    }();
    return result;
}

// The functions, or nothing when libcurl could not be loaded whole.
const CurlFunctions* curl() {
    const Loaded& state = loaded();
    return state.complete ? &state.functions : nullptr;
}

// Options and infos carry their argument's type in their number: a long below 10000, then
// pointers (objects, strings, lists, callbacks' data, functions), then curl_off_t from 30000,
// then blobs (pointers) from 40000.
template <typename Call> CURLcode pass_option(int option, va_list arguments, Call call) {
    if (option < CURLOPTTYPE_OBJECTPOINT)
        return call(va_arg(arguments, long));
    if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        return call(va_arg(arguments, curl_off_t));
    return call(va_arg(arguments, void*));
}

// The type of a function's first parameter: curl_url_get's handle became const in libcurl 8.
template <typename> struct first_parameter;
template <typename Result, typename First, typename... Rest>
struct first_parameter<Result(First, Rest...)> {
    using type = First;
};

} // namespace

std::optional<std::string> curl_load_failure() {
    const Loaded& state = loaded();
    if (state.complete)
        return std::nullopt;
    return state.failure;
}

} // namespace corvane::net

using corvane::net::curl;

extern "C" {

CURLcode curl_global_init(long flags) {
    const auto* f = curl();
    return f ? f->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    const auto* f = curl();
    return f ? f->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    if (const auto* f = curl(); f && handle)
        f->easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
    if (const auto* f = curl(); f && handle)
        f->easy_reset(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    const auto* f = curl();
    if (!f)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    const CURLcode code = corvane::net::pass_option(
        option, arguments, [&](auto value) { return f->easy_setopt(handle, option, value); });
    va_end(arguments);
    return code;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    const auto* f = curl();
    if (!f)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    // Every info is answered through a pointer.
    void* answer = va_arg(arguments, void*);
    va_end(arguments);
    return f->easy_getinfo(handle, info, answer);
}

CURLcode curl_easy_perform(CURL* handle) {
    const auto* f = curl();
    return f ? f->easy_perform(handle) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    const auto* f = curl();
    return f ? f->easy_strerror(code) : "libcurl not loaded";
}

CURLM* curl_multi_init() {
    const auto* f = curl();
    return f ? f->multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    const auto* f = curl();
    return f && multi ? f->multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    const auto* f = curl();
    if (!f)
        return CURLM_BAD_HANDLE;
    va_list arguments;
    va_start(arguments, option);
    CURLMcode code = CURLM_OK;
    corvane::net::pass_option(option, arguments, [&](auto value) {
        code = f->multi_setopt(multi, option, value);
        return CURLE_OK;
    });
    va_end(arguments);
    return code;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    const auto* f = curl();
    return f ? f->multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    const auto* f = curl();
    return f ? f->multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    const auto* f = curl();
    return f ? f->multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count,
                          int timeout_ms, int* ready) {
    const auto* f = curl();
    return f ? f->multi_poll(multi, extra, count, timeout_ms, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    const auto* f = curl();
    return f ? f->multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    const auto* f = curl();
    return f ? f->multi_info_read(multi, left) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
    const auto* f = curl();
    return f ? f->multi_strerror(code) : "libcurl not loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const auto* f = curl();
    return f ? f->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const auto* f = curl(); f && list)
        f->slist_free_all(list);
}

CURLU* curl_url() {
    const auto* f = curl();
    return f ? f->url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
    if (const auto* f = curl(); f && handle)
        f->url_cleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    const auto* f = curl();
    return f && handle ? f->url_set(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_get(corvane::net::first_parameter<decltype(::curl_url_get)>::type handle,
                       CURLUPart what, char** part, unsigned int flags) {
    const auto* f = curl();
    return f && handle ? f->url_get(handle, what, part, flags) : CURLUE_BAD_HANDLE;
}

void curl_free(void* pointer) {
    if (const auto* f = curl(); f && pointer)
        f->free(pointer);
}

} // extern "C"
