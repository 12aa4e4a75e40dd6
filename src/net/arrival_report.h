#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace corvane::net {

// "<text> · 1.2 MB 받음": a status text with the bytes that have come in under it.
std::string arriving_text(const std::string& text, std::uint64_t bytes);

// Shows that a transfer's bytes are coming in once it has lasted a while, so that a slow line
// never shows a frozen screen while data flows: nothing within `quiet` of the report's start (a
// fetch that quick needs no word), then the bytes so far at most every `every`, and only when
// more have come. add() may be called from any thread; tell_if_due() only from the one thread
// that may report.
class ArrivalReport {
public:
    using Tell = std::function<void(std::uint64_t bytes)>;

    explicit ArrivalReport(Tell tell,
                           std::chrono::milliseconds quiet = std::chrono::milliseconds(1000),
                           std::chrono::milliseconds every = std::chrono::milliseconds(250));

    void add(std::uint64_t bytes) { m_bytes.fetch_add(bytes, std::memory_order_relaxed); }
    void tell_if_due();

    // For a transfer told its bytes so far (which start again from nothing when it is tried
    // again): what is new is added, and told when due unless `tell` is false (a transfer on
    // another thread, whose bytes the reporting thread tells while it waits).
    std::function<void(std::uint64_t received)> observer(bool tell = true);

private:
    using Clock = std::chrono::steady_clock;

    Tell m_tell;
    Clock::time_point m_start;
    std::chrono::milliseconds m_quiet;
    std::chrono::milliseconds m_every;
    std::atomic<std::uint64_t> m_bytes{0};
    std::uint64_t m_told = 0;
    Clock::time_point m_last_told;
};

} // namespace corvane::net
