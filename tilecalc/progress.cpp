/*
 * Prints the count of finished panels by rewriting one line or adding new ones, depending on a
 * terminal test made once at construction; finish() ends a line left open.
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

Progress::Progress(bool shown, int panels)
    : shown_(shown), panels_(panels), start_(MPI_Wtime()), terminal_(shown && output_is_a_terminal()) {}

void Progress::panel_done(int done) {
    if (!shown_ || MPI_Wtime() - start_ < quiet_seconds) return;
    // Integer division: with 25 panels, done = 3 gives 30 / 25 = 1, a new tenth. Tenths passed
    // during the quiet time yield one line, not several.
    const int tenth = 10 * done / panels_;
    if (terminal_) {
        std::printf("\rpanels done: %d of %d (%d%%)", done, panels_, 100 * done / panels_);
        line_open_ = true;
    } else if (tenth > last_tenth_) {
        std::printf("panels done: %d of %d (%d%%)\n", done, panels_, 100 * done / panels_);
    }
    last_tenth_ = tenth;
    std::fflush(stdout);
}

void Progress::finish() {
    if (line_open_) std::printf("\n");
    std::fflush(stdout);
}

}  // namespace tilecalc
