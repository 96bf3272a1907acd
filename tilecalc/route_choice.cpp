#include "route_choice.hpp"

#include <mpi.h>

#include <cstdint>

#include "mpi_kit.hpp"
#include "plan.hpp"
#include "problem.hpp"

namespace tilecalc {

bool held_back(kernels::Route route, kernels::EntryRange range, const RunnableRoutes& runnable) {
    // Every route that some process runs is one that a process could have
    // taken: the fastest of them for the range is faster exactly when some
    // process would have gone faster alone.
    return kernels::fastest_route(range, runnable.somewhere) != route;
}

std::string forced_route_problem(const RunnableRoutes& runnable, bool forced_alike) {
    if (!forced_alike) {
        return std::string(kernels::forcing_variable) +
               " is not the same on every process: give it to all of them (under Open MPI, mpirun -x " +
               kernels::forcing_variable + ")";
    }
    // Entries of 0 alone fit every route: only the name and the processors count.
    return kernels::choose_route({0, 0}, runnable.everywhere, kernels::forced_route_name()).problem;
}

bool read_and_range_agreed(const std::string& read_problem, kernels::EntryRange& range, int rank) {
    int size = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // One minimum over the lowest process with a problem, the lowest entry and
    // the highest entry negated, in 64 bits, where -INT32_MIN fits.
    std::int64_t values[3] = {read_problem.empty() ? size : rank, range.lowest, -std::int64_t{range.highest}};
    MPI_Allreduce(MPI_IN_PLACE, values, 3, MPI_INT64_T, MPI_MIN, MPI_COMM_WORLD);
    if (values[0] == rank) kit::report_problem(program, kit::seen_on_process(rank, read_problem));
    range = {static_cast<std::int32_t>(values[1]), static_cast<std::int32_t>(-values[2])};
    return values[0] == size;
}

}  // namespace tilecalc
