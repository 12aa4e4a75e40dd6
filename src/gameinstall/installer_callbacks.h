#pragma once

#include "net/parallel_downloader.h"
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace corvane::gameinstall {

// The ways an installation reports to the window, named as the window's own. Each call may
// block until the window has shown it, so the library calls them from the installing thread only
// and at a modest rate. Each does nothing unless set.
struct InstallerCallbacks {
    std::function<void(const std::string&)> update_status = [](const std::string&) {};
    std::function<void(int)> update_progress = [](int) {};
    std::function<void(int)> set_max_progress = [](int) {};
    // The bytes come in so far by a fetch that has lasted a while under the text on the screen,
    // whoever set it (net::ArrivalReport decides when).
    std::function<void(std::uint64_t)> show_arriving = [](std::uint64_t) {};
};

// One phase of an installation counted in files and, when `total_bytes` is known, in bytes:
// sets the maximum once, then reports "<label> (done/total)", or "<label> (done/total, x/y MB)"
// (KB under a megabyte) with the bar following the bytes, at most every 100 ms and always for the
// last file, so thousands of small files do not flood the window. A phase of no files reports
// nothing.
class PhaseProgress {
public:
    PhaseProgress(const InstallerCallbacks& callbacks, std::string label, std::size_t total,
                  std::uint64_t total_bytes = 0);
    // A download, counted against the totals it reports (which grow as files join it), in
    // bytes as far as their sizes are known. Shown from its first 100 ms on once a file has to
    // be fetched, or at its end: a download that finds every file in place (a check right after
    // another download) does not set the bar back, it only shows the count whole.
    PhaseProgress(const InstallerCallbacks& callbacks, std::string label);

    void update(std::size_t done, std::uint64_t bytes = 0);
    void update(const net::DownloadProgress& progress);

    // Work of `steps` steps that runs beside this phase and may outlast it (a loader's tools
    // running while the game's files come in): from now on the bar covers both, the work
    // taking the last fifth, so it neither restarts at nothing when the files are in nor
    // stands full while the work goes on. Once the work has begun, its count follows the
    // files' in the text; once every file is in, the text is the work's alone:
    // "<work label> (done/steps)".
    void add_work(std::string label, std::size_t steps);
    // The work's first step has started: its count is shown from now on (a count of nothing
    // done, shown while the work still waits for its files, would tell of work not running).
    void work_begun();
    void work_update(std::size_t done);
    // Every file is in (also for a download that had none): from now on the work alone, shown
    // at once once it has begun, so that no text of a step after the download stays up.
    void files_over();

private:
    void show(std::size_t done, std::uint64_t bytes);

    const InstallerCallbacks& m_callbacks;
    std::string m_label;
    std::size_t m_total;
    std::uint64_t m_total_bytes;
    std::uint64_t m_bytes_shown = 0;
    int m_maximum_sent = -1;
    std::chrono::steady_clock::time_point m_last_shown;
    std::string m_work_label;
    std::size_t m_work_steps = 0;
    std::size_t m_work_done = 0;
    // What the files' count last was, shown or not: the work's count is shown beside it.
    std::size_t m_latest_done = 0;
    std::uint64_t m_latest_bytes = 0;
    int m_work_value_shown = 0;
    bool m_work_begun = false;
    bool m_files_over = false;
};

} // namespace corvane::gameinstall
