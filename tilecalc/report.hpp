// Everything tilecalc prints on stdout, all of it by rank 0: the plan of the
// run before it reads (the product, the grid, the tiles), and the report after
// it has written C (the time of each phase and the rate of the multiply).
#pragma once

#include "host_share.hpp"
#include "process_grid.hpp"
#include "run_names.hpp"

namespace tilecalc {

// Collective over all processes, which bring what rank 0 prints of them.
// The run has `hosts` hosts; `unshared` says whether, and why not, this host's
// processes share their tiles.
void print_plan(const kit::RunNames& names, const Grid& grid, const HostCommunicator& host, int hosts,
                Unshared unshared, int rank);

// Seconds of each phase, from the moment all processes start it until all
// have finished it.
struct PhaseTimes {
    double read = 0;
    double multiply = 0;
    double write = 0;
};

// Rank 0's last lines.
void print_report(int n, int processes, const PhaseTimes& times);

}  // namespace tilecalc
