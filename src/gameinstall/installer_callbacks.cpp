#include "gameinstall/installer_callbacks.h"

namespace corvane::gameinstall {

namespace {
constexpr std::chrono::milliseconds minimum_interval{100};
}

PhaseProgress::PhaseProgress(const InstallerCallbacks& callbacks, std::string label,
                             std::size_t total)
    : m_callbacks(callbacks), m_label(std::move(label)), m_total(total) {
    // A maximum of zero would leave the window dividing by zero; an empty phase shows nothing.
    if (m_total == 0)
        return;
    m_callbacks.maximum(static_cast<int>(total));
    show(0);
}

void PhaseProgress::update(std::size_t done) {
    if (m_total == 0)
        return;
    if (done >= m_total || std::chrono::steady_clock::now() - m_last_shown >= minimum_interval)
        show(done);
}

void PhaseProgress::show(std::size_t done) {
    m_last_shown = std::chrono::steady_clock::now();
    // The bar first, so that a count in the text never stands beside a bar of the last phase.
    m_callbacks.progress(static_cast<int>(done));
    m_callbacks.status(m_label + " (" + std::to_string(done) + "/" + std::to_string(m_total) + ")");
}

} // namespace corvane::gameinstall
