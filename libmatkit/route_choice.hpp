// Which route of the kernel a run takes, agreed by every process: the
// fastest that every process runs and that every entry of A and B fits, or
// the one that MATKIT_KERNEL forces. All processes take the same route, so
// that the panels they exchange hold entries of one width everywhere.
#pragma once

#include <mpi.h>

#include <string>

#include "dispatch.hpp"
#include "entries.hpp"
#include "input_tiles.hpp"

namespace matkit {

struct RunnableRoutes {
    kernels::RouteSet everywhere;  // the routes that every process runs
    kernels::RouteSet somewhere;   // the routes that some process runs
};

// Why the route that MATKIT_KERNEL names (`forced`, null for none) cannot be
// followed whatever the entries are (it is not the same on every process,
// names no route, or one that not every process runs), or empty; before the
// files are read.
std::string forced_route_problem(const RunnableRoutes& runnable, bool forced_alike, const char* forced);

// Whether some process runs a faster route for entries of these ranges than
// `route`, the fastest that every process runs.
bool held_back(kernels::Route route, const OperandRanges& ranges, const RunnableRoutes& runnable);

// The route for these ranges that `forced` names or the fastest, or why
// there is none; the same on every process that has agreed the ranges.
kernels::RouteChoice choose_route(const OperandRanges& ranges, const RunnableRoutes& runnable, const char* forced);

// The widest entries that a route may take for entries of these types, as
// the memory for the tiles must be set aside before the entries are read:
// every route that the ranges of these types could lead to.
std::size_t widest_route_entries(kit::ElementType a, kit::ElementType b, const RunnableRoutes& runnable,
                                 const char* forced);

// The ranges of all of A and of all of B, from each process's ranges of its
// own tiles, agreed together with each process's problem of the read: the
// problem of the lowest process with one is returned on every process,
// empty when none has one.
std::string agree_read_and_ranges(MPI_Comm comm, const std::string& read_problem, OperandRanges& ranges);

}  // namespace matkit
