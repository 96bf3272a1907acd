// Which route of the kernel a run takes, agreed by every process: the
// fastest that every process runs and that every entry of A and B fits, or
// the one that MATKIT_KERNEL forces. All processes take the same route, so
// that the panels they exchange hold entries of one width everywhere.
#pragma once

#include <string>

#include "dispatch.hpp"
#include "entries.hpp"

namespace tilecalc {

struct RunnableRoutes {
    kernels::RouteSet everywhere;  // the routes that every process runs
    kernels::RouteSet somewhere;   // the routes that some process runs
};

// Why MATKIT_KERNEL cannot be followed whatever the entries are (it is not
// the same on every process, names no route, or one that not every process
// runs), or empty; before the files are read.
std::string forced_route_problem(const RunnableRoutes& runnable, bool forced_alike);

// Whether some process runs a faster route for entries of this range than
// `route`, the fastest that every process runs.
bool held_back(kernels::Route route, kernels::EntryRange range, const RunnableRoutes& runnable);

// The range of every entry of A and B, from each process's range of its own
// tiles, agreed together with each process's problem of the read: the lowest
// process with a problem reports it. True on every process when none has one.
bool read_and_range_agreed(const std::string& read_problem, kernels::EntryRange& range, int rank);

}  // namespace tilecalc
