// What the JSON record of a run says of where and when it ran, besides what
// the multiply itself records: the hosts and their processors, the MPI
// library, the moment. Gathered from every process by rank 0.
#pragma once

#include <mpi.h>

#include <string>
#include <vector>

namespace tilecalc {

struct RunFacts {
    std::vector<std::string> hosts;       // each host's name once, in the order of their first ranks
    std::vector<std::string> processors;  // each processor model once, in the same order
    std::string mpi_family;               // "Open MPI", "MPICH", or what the library calls itself
    std::string mpi_library;              // the library's own version text, on one line
    std::string time_utc;                 // "2026-12-31T01:23:45Z", when the run began
};

// Collective over `comm`; complete on its rank 0. `started` is the time
// (seconds since the epoch) at which the program started.
RunFacts gather_run_facts(MPI_Comm comm, double started);

}  // namespace tilecalc
