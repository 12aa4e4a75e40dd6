#include "net/arrival_report.h"

#include <memory>
#include <utility>

namespace corvane::net {

std::string arriving_text(const std::string& text, std::uint64_t bytes) {
    constexpr std::uint64_t megabyte = 1024 * 1024;
    std::string amount;
    if (bytes >= megabyte) {
        // One decimal: on a slow line the tenths are what moves.
        const std::uint64_t tenths = bytes * 10 / megabyte;
        amount = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
    } else if (bytes >= 1024) {
        amount = std::to_string(bytes / 1024) + " KB";
    } else {
        amount = std::to_string(bytes) + " B";
    }
    return text + " · " + amount + " 받음";
}

ArrivalReport::ArrivalReport(Tell tell, std::chrono::milliseconds quiet,
                             std::chrono::milliseconds every)
    : m_tell(std::move(tell)), m_start(Clock::now()), m_quiet(quiet), m_every(every) {}

void ArrivalReport::tell_if_due() {
    const std::uint64_t bytes = m_bytes.load(std::memory_order_relaxed);
    if (!m_tell || bytes <= m_told)
        return;
    const auto now = Clock::now();
    if (now - m_start < m_quiet || (m_told > 0 && now - m_last_told < m_every))
        return;
    m_told = bytes;
    m_last_told = now;
    m_tell(bytes);
}

std::function<void(std::uint64_t)> ArrivalReport::observer(bool tell) {
    auto seen = std::make_shared<std::uint64_t>(0);
    return [this, seen, tell](std::uint64_t received) {
        if (received > *seen)
            add(received - *seen);
        *seen = received;
        if (tell)
            tell_if_due();
    };
}

} // namespace corvane::net
