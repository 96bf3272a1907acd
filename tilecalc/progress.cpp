/*
 * Keeps rank 0's progress display: start() resets the clock and the tenths, panel_done() reports,
 * and finish() ends a line left open.
 */
#include "progress.hpp"

#include <mpi.h>

#include <cstdio>

#include "launcher_terminal.hpp"

namespace tilecalc {
namespace {

// Progress is shown only on runs whose multiply lasts longer than this.
constexpr double quiet_seconds = 2.0;

}  // namespace

// The terminal lookup runs only when progress is shown.
Progress::Progress(bool shown) : shown_(shown), start_(MPI_Wtime()), terminal_(shown && output_is_a_terminal()) {}

void Progress::start() {
    start_ = MPI_Wtime();
    last_tenth_ = 0;
}

void Progress::panel_done(std::int64_t done, std::int64_t panels) {
    // Quiet calls leave last_tenth_ alone, so the first call after them can print at once.
    if (!shown_ || MPI_Wtime() - start_ < quiet_seconds) return;
    // With 20 panels, 3 done gives tenth 1 and 4 gives 2, which prints a line.
    const int tenth = static_cast<int>(10 * done / panels);
    const auto percent = static_cast<int>(100 * done / panels);
    const auto done_count = static_cast<long long>(done);
    const auto panel_count = static_cast<long long>(panels);
    if (terminal_) {
        std::printf("\rpanels done: %lld of %lld (%d%%)", done_count, panel_count, percent);
        line_open_ = true;
    } else if (tenth > last_tenth_) {
        std::printf("panels done: %lld of %lld (%d%%)\n", done_count, panel_count, percent);
    }
    last_tenth_ = tenth;
    std::fflush(stdout);
}

void Progress::finish() {
    if (line_open_) std::printf("\n");
    std::fflush(stdout);
}

}  // namespace tilecalc
