#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace corvane::platform {

// The last bytes of a program's output, for the system files' run_captured: what comes in is
// cut back now and then instead of at every read, and to the exact size once at the end.
class OutputTail {
public:
    explicit OutputTail(std::size_t keep_bytes) : m_keep_bytes(keep_bytes) {}

    void append(const char* data, std::size_t size) {
        m_kept.append(data, size);
        if (m_kept.size() > 2 * m_keep_bytes)
            m_kept.erase(0, m_kept.size() - m_keep_bytes);
    }

    // The last `keep_bytes` received; the tail is empty afterwards.
    std::string take() {
        if (m_kept.size() > m_keep_bytes)
            m_kept.erase(0, m_kept.size() - m_keep_bytes);
        return std::move(m_kept);
    }

private:
    std::size_t m_keep_bytes;
    std::string m_kept;
};

} // namespace corvane::platform
