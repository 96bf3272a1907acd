#include "route_choice.hpp"

#include <algorithm>
#include <cstdint>

#include "agreement.hpp"
#include "entry_conversion.hpp"

namespace matkit {
bool held_back(kernels::Route route, const OperandRanges& ranges, const RunnableRoutes& runnable) {
    // Every route that some process runs is one that a process could have
    // taken: the fastest of them for the ranges is faster exactly when some
    // process would have gone faster alone.
    return kernels::fastest_route(ranges, runnable.somewhere) != route;
}

std::string forced_route_problem(const RunnableRoutes& runnable, bool forced_alike, const char* forced) {
    if (!forced_alike) {
        return std::string(kernels::forcing_variable) +
               " is not the same on every process: give it to all of them (under Open MPI, mpirun -x " +
               kernels::forcing_variable + ")";
    }
    // Entries of 0 alone fit every route: only the name and the processors count.
    return kernels::choose_route({{0, 0}, {0, 0}}, runnable.everywhere, forced).problem;
}

kernels::RouteChoice choose_route(const OperandRanges& ranges, const RunnableRoutes& runnable, const char* forced) {
    return kernels::choose_route(ranges, runnable.everywhere, forced);
}

std::size_t widest_route_entries(kit::ElementType a, kit::ElementType b, const RunnableRoutes& runnable,
                                 const char* forced) {
    const std::size_t stored = std::max(kit::element_bytes(a), kit::element_bytes(b));
    if (forced != nullptr) {
        const auto route = kernels::route_named(forced);
        return std::max(stored, route ? kernels::entry_bytes(kernels::info(*route).entries) : 4);
    }
    // Entries of narrower ranges than their types' may take a route before
    // this one; every 16- and 32-bit route takes the whole ranges of the
    // types it is as wide as, so such a route is one of 8 bits.
    const OperandRanges whole{kernels::type_range(entry_type_holding(a)), kernels::type_range(entry_type_holding(b))};
    const kernels::Route route = kernels::fastest_route(whole, runnable.everywhere);
    return std::max(stored, kernels::entry_bytes(kernels::info(route).entries));
}

std::string agree_read_and_ranges(MPI_Comm comm, const std::string& read_problem, OperandRanges& ranges) {
    int rank = 0, size = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    // One minimum over the lowest process with a problem, the lowest entries
    // and the highest ones negated, in 64 bits, where -INT32_MIN fits.
    std::int64_t values[5] = {read_problem.empty() ? size : rank, ranges.a.lowest, -std::int64_t{ranges.a.highest},
                              ranges.b.lowest, -std::int64_t{ranges.b.highest}};
    MPI_Allreduce(MPI_IN_PLACE, values, 5, MPI_INT64_T, MPI_MIN, comm);
    ranges.a = {static_cast<std::int32_t>(values[1]), static_cast<std::int32_t>(-values[2])};
    ranges.b = {static_cast<std::int32_t>(values[3]), static_cast<std::int32_t>(-values[4])};
    return problem_of_rank(comm, static_cast<int>(values[0]), read_problem);
}

}  // namespace matkit
