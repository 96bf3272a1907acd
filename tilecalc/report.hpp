// Everything tilecalc prints on stdout, all of it by rank 0: as lines of text,
// the plan of the run before it reads (the product, the grid, the tiles) and
// the report after it has written C (the time of each phase and the rate of
// the multiply); or, as one JSON record, all of that once C is written.
#pragma once

#include "command_line.hpp"
#include "host_share.hpp"
#include "process_grid.hpp"
#include "routes.hpp"
#include "run_names.hpp"

namespace tilecalc {

// What the plan says of the hosts, gathered from all of them at once.
struct HostFacts {
    int hosts = 0;
    int without_room = 0;  // hosts whose processes do not share for want of room in /dev/shm
    int unusable = 0;      // hosts whose /dev/shm cannot be written
};

// Rank 0's first lines, in the text form.
void print_plan(const kit::RunNames& names, const Grid& grid, const HostFacts& hosts);

// Seconds of each phase. `start` is the longest that any process took from
// main to MPI started, `setup` rank 0's from then until the read; the others
// last from the moment all processes start them until all have finished.
struct PhaseTimes {
    double start = 0;
    double setup = 0;
    double read = 0;
    double multiply = 0;
    double write = 0;
};

// The route of the kernel, and whether some process would have run a faster
// one than the fastest that every process runs.
struct KernelFacts {
    kernels::Route route = kernels::Route::portable;
    bool held_back = false;
};

// Rank 0's last lines, or its one record.
void print_report(ReportForm form, const kit::RunNames& names, int processes, const Grid& grid,
                  const HostFacts& hosts, const KernelFacts& kernel, const PhaseTimes& times);

}  // namespace tilecalc
