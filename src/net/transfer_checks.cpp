/*
 * Puts the connection rules on a curl handle, words curl's result codes for the player, and judges
 * whether a body that curl accepted is whole. TransferChecks::attach must run before the transfer:
 * it installs a TLS context hook, which hangs a close-notify flag on the new context, and a header
 * hook, which notes framing, coding and redirects. When an answer's status line arrives, the
 * header hook looks up the flag of the connection in use. body_problem weighs these notes after
 * the transfer has ended.
 */
#include "net/transfer_checks.h"
#include "files/ascii_text.h"
#include "files/failure_text.h"
#include "net/curl_on_demand.h"
#include "net/http_client.h"
#include "platform/host_system.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace corvane::net {

// The load check stands outside the static and before the first libcurl call, so a failed load
// throws on every call and is never remembered as initialised.
void ensure_curl_initialised() {
    if (const auto failure = curl_load_failure())
        throw NetworkError(files::with_detail(
            "네트워크 라이브러리(libcurl)를 불러오지 못했습니다. 런처를 다시 설치해 주세요",
            *failure));
    // A function-local static: exactly once, and other threads wait until it is done.
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
}

namespace {

using CloseNotifyFlag = std::shared_ptr<std::atomic<bool>>;

// OpenSSL calls this when a context is freed. It drops the context's share of the flag; a
// TransferChecks holding a copy can still read it. For a context that never got a flag the pointer
// is null, and the delete does nothing.
void free_flag(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<CloseNotifyFlag*>(pointer);
}

// Each TLS connection curl makes gets its own context; the flag hangs on it.
int flag_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_flag);
    return index;
}

// `where` is a bit mask in which read and write alerts share the alert bit, so the whole
// read-alert mask is compared, not just tested for non-zero. `value` has the alert level in its
// high byte and the description in its low one: a warning close-notify is 0x0100, and its low byte
// 0 is what matches.
void on_tls_info(const SSL* ssl, int where, int value) {
    // Only an alert read from the server counts; curl writes one of its own when it closes.
    if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value & 0xff) != SSL_AD_CLOSE_NOTIFY)
        return;
    auto* flag =
        static_cast<CloseNotifyFlag*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), flag_index()));
    if (flag)
        (*flag)->store(true);
}

// The context's data slot holds a bare pointer, so the shared_ptr itself lives on the heap, owned
// by the context until free_flag deletes it.
CURLcode on_ssl_context(CURL*, void* context, void*) {
    auto* ssl_context = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(ssl_context, flag_index(),
                        new CloseNotifyFlag(std::make_shared<std::atomic<bool>>(false)));
    SSL_CTX_set_info_callback(ssl_context, on_tls_info);
    return CURLE_OK;
}

// The result is a view into `text` and must not outlive it. For " gzip\r\n", first is 1 and last
// is 4, which gives the four characters "gzip"; blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

void apply_transport_rules(CURL* curl, const ClientOptions& options,
                           std::chrono::milliseconds connect_timeout) {
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // curl keeps its own copy of the text.
    const std::string ca_bundle = options.ca_bundle.string();
    if (!ca_bundle.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str());
        // Cleared so that a certificate directory built into libcurl is not consulted beside the
        // named bundle.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    } else if (platform::host_system().kind() == platform::SystemKind::windows) {
        // OpenSSL has no store of its own on Windows: it takes the system's, as Windows trusts it.
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
}

void apply_stall_limit(CURL* curl, std::chrono::milliseconds stall) {
    // Whole seconds only: 1500 ms becomes 1, and 400 ms becomes 0, which is raised to 1 below
    // because 0 would switch curl's stall check off.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stall).count();
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, static_cast<long>(seconds)));
}

std::string curl_failure_text(CURLcode code, bool waiting_for_data) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "서버 주소를 찾을 수 없습니다. 인터넷 연결을 확인해 주세요";
    case CURLE_COULDNT_CONNECT:
        return "서버에 연결할 수 없습니다. 인터넷 연결과 방화벽 설정을 확인해 주세요";
    case CURLE_OPERATION_TIMEDOUT:
        return waiting_for_data
                   ? "서버 응답 대기 시간이 초과되었습니다. 잠시 후 다시 시도해 주세요"
                   : "서버 연결 시간이 초과되었습니다. 인터넷 연결을 확인해 주세요";
    case CURLE_ABORTED_BY_CALLBACK:
        return waiting_for_data
                   ? "서버 응답 대기 시간이 초과되었습니다. 잠시 후 다시 시도해 주세요"
                   : "요청이 중단되었습니다";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return "서버 인증서를 신뢰할 수 없습니다. 컴퓨터의 날짜와 시간이 맞는지, 보안 "
               "프로그램이 연결을 가로채고 있지 않은지 확인해 주세요";
    case CURLE_SSL_CONNECT_ERROR:
        return "보안 연결(TLS)을 맺지 못했습니다. 보안 프로그램이나 프록시가 연결을 가로채고 "
               "있지 않은지 확인해 주세요";
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "https가 아닌 주소로는 연결하지 않습니다";
    case CURLE_TOO_MANY_REDIRECTS:
        return "리디렉션이 너무 많습니다. 서버의 설정에 문제가 있습니다";
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return "전송 도중 서버와의 연결이 끊어졌습니다. 인터넷 연결을 확인하고 다시 시도해 "
               "주세요";
    case CURLE_URL_MALFORMAT:
        return "올바른 주소가 아닙니다";
    case CURLE_BAD_CONTENT_ENCODING:
        return "서버가 보낸 압축 데이터를 풀 수 없습니다. 서버의 응답이 손상되었습니다";
    case CURLE_OUT_OF_MEMORY:
        return "메모리가 부족합니다. 다른 프로그램을 닫고 다시 시도해 주세요";
    // A transfer stopped by a header or write callback ends as CURLE_WRITE_ERROR and would get
    // this general text, so Transfer::finish looks at its own notes before it asks here.
    default:
        return "네트워크 오류가 발생했습니다. 인터넷 연결을 확인해 주세요";
    }
}

TransferChecks::TransferChecks() = default;
TransferChecks::~TransferChecks() = default;

void TransferChecks::attach(CURL* curl) {
    m_curl = curl;
    // An empty proxy name turns off the proxy variables of the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Undo gzip/deflate that a server applies (the file holds the resource, not its coded
    // form) without announcing any coding ourselves; other codings are refused in on_header.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TransferChecks::on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    // The flag belongs to the connection's context, not to this object, because a later transfer
    // may reuse the connection without a new context being made.
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
}

// Called by curl with one header line at a time, not null-terminated. Returning `total` lets the
// transfer go on; returning 0 stops it, with the reason kept in a member.
std::size_t TransferChecks::on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* checks = static_cast<TransferChecks*>(user);
    const std::size_t total = size * count;
    const std::string_view line(data, total);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or a 1xx): nothing of the previous one counts.
        checks->m_length_framed = false;
        checks->m_refused_coding.clear();
        checks->m_close_notify.reset();
        // Has to follow the reset above: it assigns the flag only when it finds one, and a reset
        // after it would lose that.
        checks->note_connection();
        return total;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return total;
    const std::string name = files::ascii_lower(trimmed(line.substr(0, colon)));
    const std::string value = files::ascii_lower(trimmed(line.substr(colon + 1)));
    if (name == "location" && checks->m_one_origin) {
        long status = 0;
        curl_easy_getinfo(checks->m_curl, CURLINFO_RESPONSE_CODE, &status);
        // Taken from the raw line, not from `value`, since lower-casing would change a
        // case-sensitive path.
        const std::string_view target = trimmed(line.substr(colon + 1));
        if (status >= 300 && status < 400 && checks->leaves_origin(target)) {
            checks->m_refused_redirect = std::string(target.substr(0, 200));
            return 0; // ends the transfer before the body is sent anywhere else
        }
    } else if (name == "content-length") {
        checks->m_length_framed = true;
    } else if (name == "transfer-encoding") {
        // Either kind of framing is enough, so a coding without "chunked" does not undo a
        // Content-Length seen earlier.
        checks->m_length_framed =
            checks->m_length_framed || value.find("chunked") != std::string::npos;
    } else if (name == "content-encoding") {
        std::string_view rest = value;
        // Goes through the comma-separated list: with "gzip, br", "gzip" passes, then "br" is
        // refused. Empty entries are skipped.
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view coding = trimmed(rest.substr(0, comma));
            if (!coding.empty() && coding != "gzip" && coding != "x-gzip" && coding != "deflate" &&
                coding != "identity") {
                checks->m_refused_coding = std::string(coding.substr(0, 40));
                return 0; // ends the transfer before any of the body is decoded
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    return total;
}

// Runs inside the header callback, while the connection is still attached to the handle and its
// TLS session can be asked for. On an early return the flag stays null, which body_problem treats
// as no close-notify seen.
void TransferChecks::note_connection() {
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(m_curl, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
        session->backend != CURLSSLBACKEND_OPENSSL || !session->internals)
        return;
    const auto* ssl = static_cast<const SSL*>(session->internals);
    if (auto* flag =
            static_cast<CloseNotifyFlag*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), flag_index())))
        m_close_notify = *flag;
}

// Anything that cannot be parsed counts as leaving the origin, so a doubtful redirect is refused.
// Default ports are filled in: an https URL without a port equals one with :443.
bool TransferChecks::leaves_origin(std::string_view location) const {
    struct Url {
        CURLU* handle = curl_url();
        ~Url() { curl_url_cleanup(handle); }
        std::string part(CURLUPart which) const {
            // curl_url_get allocates this text, hence the curl_free after copying.
            char* text = nullptr;
            if (curl_url_get(handle, which, &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
                return {};
            std::string result = files::ascii_lower(text);
            curl_free(text);
            return result;
        }
    };
    // The URL of the answer now being read, so after several redirects the comparison is with the
    // latest hop. The text belongs to the handle and is not freed here.
    char* current = nullptr;
    curl_easy_getinfo(m_curl, CURLINFO_EFFECTIVE_URL, &current);
    Url from;
    Url to;
    const std::string location_text(location);
    if (!current || !from.handle || !to.handle ||
        curl_url_set(from.handle, CURLUPART_URL, current, 0) != CURLUE_OK ||
        curl_url_set(to.handle, CURLUPART_URL, current, 0) != CURLUE_OK ||
        // A relative Location resolves against the URL that answered.
        curl_url_set(to.handle, CURLUPART_URL, location_text.c_str(), 0) != CURLUE_OK)
        return true;
    for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT})
        if (from.part(part) != to.part(part))
            return true;
    return false;
}

std::optional<std::string> TransferChecks::body_problem(CURL* curl) const {
    long version = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // These answers never carry a body, so there is nothing to cut short.
    if (status == 204 || status == 304)
        return std::nullopt;
    // HTTP/2 and later mark the end of a stream themselves, so a cut shows up as a curl error. For
    // HTTP/1.x without framing, curl takes a plain close as a normal end, and only the flag below
    // can tell the two apart.
    if (version >= CURL_HTTP_VERSION_2_0 || m_length_framed)
        return std::nullopt;
    if (m_close_notify && m_close_notify->load())
        return std::nullopt;
    return std::string("전송 도중 서버와의 연결이 끊어졌습니다 (길이 표시 없는 응답이 보안 연결 "
                       "종료 신호 없이 끝났습니다)");
}

} // namespace corvane::net
