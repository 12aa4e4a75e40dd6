#include "gameinstall/installer_callbacks.h"

#include <algorithm>
#include <limits>

namespace corvane::gameinstall {

namespace {

constexpr std::chrono::milliseconds minimum_interval{100};
// With work beside the files, the bar counts in thousandths, the work's share last.
constexpr int work_bar_units = 1000;
constexpr double work_share = 0.2;

// The bar counts bytes in KiB, so that a whole installation fits the window's int.
std::uint64_t bar_units(std::uint64_t bytes) {
    return bytes / 1024;
}

// Bytes the bar can count in: none below one unit or beyond the window's int.
std::uint64_t usable_bytes(std::uint64_t total) {
    return bar_units(total) > 0 && bar_units(total) <= std::numeric_limits<int>::max() ? total : 0;
}

// "x/y MB", or "x/y KB" for less than a megabyte in all.
std::string amount(std::uint64_t bytes, std::uint64_t total) {
    const std::uint64_t unit = total >= 1024 * 1024 ? 1024 * 1024 : 1024;
    return std::to_string(bytes / unit) + "/" + std::to_string(total / unit) +
           (unit == 1024 ? " KB" : " MB");
}

} // namespace

PhaseProgress::PhaseProgress(const InstallerCallbacks& callbacks, std::string label,
                             std::size_t total, std::uint64_t total_bytes)
    : m_callbacks(callbacks), m_label(std::move(label)), m_total(total),
      m_total_bytes(usable_bytes(total_bytes)) {
    if (m_total > 0)
        show(0, 0);
}

PhaseProgress::PhaseProgress(const InstallerCallbacks& callbacks, std::string label)
    : m_callbacks(callbacks), m_label(std::move(label)), m_total(0), m_total_bytes(0),
      m_last_shown(std::chrono::steady_clock::now()) {}

void PhaseProgress::update(const net::DownloadProgress& progress) {
    m_total = progress.total_files;
    m_total_bytes = usable_bytes(progress.total_bytes);
    // A check that finds every file in place so far, however long it takes (thousands of files
    // on a slow disk), shows only its end: the bar of the install before it stays full
    // instead of going back to the count of files looked at.
    if (m_maximum_sent < 0 && progress.fetching == 0 && progress.files < progress.total_files) {
        m_latest_done = progress.files;
        m_latest_bytes = progress.bytes;
        return;
    }
    update(progress.files, progress.bytes);
}

void PhaseProgress::update(std::size_t done, std::uint64_t bytes) {
    m_latest_done = done;
    m_latest_bytes = bytes;
    if (m_total == 0)
        return;
    if (done >= m_total || std::chrono::steady_clock::now() - m_last_shown >= minimum_interval)
        show(done, bytes);
}

void PhaseProgress::add_work(std::string label, std::size_t steps) {
    m_work_label = std::move(label);
    m_work_steps = steps;
    m_work_done = 0;
}

void PhaseProgress::files_over() {
    m_files_over = true;
    if (m_work_begun)
        show(m_latest_done, m_latest_bytes);
}

void PhaseProgress::work_begun() {
    if (m_work_steps == 0 || m_work_begun)
        return;
    m_work_begun = true;
    show(m_latest_done, m_latest_bytes);
}

void PhaseProgress::work_update(std::size_t done) {
    // A step done is shown at once; otherwise the text is only told again now and then (the
    // files' count may have taken its place meanwhile).
    if (m_work_steps == 0 || !m_work_begun ||
        (done == m_work_done && std::chrono::steady_clock::now() - m_last_shown < minimum_interval))
        return;
    m_work_done = std::min(done, m_work_steps);
    show(m_latest_done, m_latest_bytes);
}

void PhaseProgress::show(std::size_t done, std::uint64_t bytes) {
    m_last_shown = std::chrono::steady_clock::now();
    const bool files_in = m_files_over || (m_total > 0 && done >= m_total);
    std::string count = std::to_string(done) + "/" + std::to_string(m_total);
    // Files whose size was not known beforehand may take the count past the total, and a
    // transfer tried again starts from nothing: the bar neither overshoots nor goes back.
    if (m_total_bytes > 0) {
        m_bytes_shown =
            std::max(m_bytes_shown, files_in ? m_total_bytes : std::min(bytes, m_total_bytes));
        count += ", " + amount(m_bytes_shown, m_total_bytes);
    }
    // An empty phase shows nothing, so the maximum is never zero, which would leave the window
    // dividing by it.
    int maximum = static_cast<int>(m_total_bytes > 0 ? bar_units(m_total_bytes) : m_total);
    int value =
        static_cast<int>(m_total_bytes > 0 ? bar_units(m_bytes_shown) : std::min(done, m_total));
    std::string text = m_label + " (" + count + ")";
    if (m_work_steps > 0) {
        const double files_part = files_in      ? 1.0
                                  : maximum > 0 ? static_cast<double>(value) / maximum
                                                : 0.0;
        const double work_part = static_cast<double>(m_work_done) / m_work_steps;
        maximum = work_bar_units;
        value = std::max(m_work_value_shown,
                         static_cast<int>(work_bar_units * (files_part * (1 - work_share) +
                                                            work_part * work_share)));
        m_work_value_shown = value;
        const std::string work = m_work_label + " (" + std::to_string(m_work_done) + "/" +
                                 std::to_string(m_work_steps) + ")";
        if (m_work_begun)
            text = files_in ? work : text + " · " + work;
    }
    if (maximum == 0)
        return;
    if (maximum != m_maximum_sent)
        m_callbacks.set_max_progress(maximum);
    m_maximum_sent = maximum;
    // The bar first, so that a count in the text never stands beside a bar of the last phase.
    m_callbacks.update_progress(value);
    m_callbacks.update_status(text);
}

} // namespace corvane::gameinstall
