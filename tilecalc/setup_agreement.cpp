/*
 * Packs each process's findings into one Contribution, merges them with a custom MPI reduction,
 * and unpacks the same totals everywhere into a SetupAgreement. Every process must call
 * agree_setup, even one that has a problem, or the others would wait in the reduction.
 */
#include "setup_agreement.hpp"

#include <mpi.h>

#include <algorithm>
#include <cstdint>

#include "dispatch.hpp"
#include "mpi_handle.hpp"
#include "mpi_kit.hpp"
#include "plan.hpp"
#include "problem.hpp"

namespace tilecalc {
namespace {

// What each process brings, and how two of them combine.
struct Contribution {
    // The world size exceeds every rank, so it loses to any real problem: with 4 processes and
    // problems on 1 and 3, the minimum of 4, 1, 4, 3 is 1.
    std::int32_t first_with_problem;  // the lowest rank with a problem, or the size of the world
    std::int32_t hosts;               // one for each host's first process
    std::int32_t hosts_without_room;
    std::int32_t hosts_unusable;
    std::uint32_t routes_everywhere;  // a bitwise and of each process's routes
    // This gets an or out of an and: routes 011 and 001 have complements ending in 100 and 110,
    // whose and ends in 100; complemented again, that is 011, the routes that some process runs.
    std::uint32_t routes_nowhere;     // a bitwise and of their complements
    std::int32_t forced_lowest;       // the route that MATKIT_KERNEL names, over the processes
    std::int32_t forced_highest;
};

// MATKIT_KERNEL's route as a number: -1 unset, route_count for a name of no route.
std::int32_t forced_route_number() {
    const char* name = kernels::forced_route_name();
    if (name == nullptr) return -1;
    const auto route = kernels::route_named(name);
    return static_cast<std::int32_t>(route ? static_cast<std::size_t>(*route) : kernels::route_count);
}

// Merges *count whole structs into inout, as MPI asks of a reduction function. Each field uses a
// sum, minimum, maximum or bitwise and, so the order of merging does not matter, which the commute
// flag 1 promises.
extern "C" void combine(void* in, void* inout, int* count, MPI_Datatype*) {
    const auto* from = static_cast<const Contribution*>(in);
    auto* into = static_cast<Contribution*>(inout);
    for (int i = 0; i < *count; ++i) {
        into[i].first_with_problem = std::min(into[i].first_with_problem, from[i].first_with_problem);
        into[i].hosts += from[i].hosts;
        into[i].hosts_without_room += from[i].hosts_without_room;
        into[i].hosts_unusable += from[i].hosts_unusable;
        into[i].routes_everywhere &= from[i].routes_everywhere;
        into[i].routes_nowhere &= from[i].routes_nowhere;
        into[i].forced_lowest = std::min(into[i].forced_lowest, from[i].forced_lowest);
        into[i].forced_highest = std::max(into[i].forced_highest, from[i].forced_highest);
    }
}

}  // namespace

SetupAgreement agree_setup(const std::string& problem, const HostCommunicator& host, Unshared unshared, int rank) {
    int size = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const bool first = host.rank() == 0;
    const std::uint32_t routes = kernels::runnable_routes().bits();
    const std::int32_t forced = forced_route_number();
    Contribution contribution{problem.empty() ? size : rank,
                              first ? 1 : 0,
                              first && unshared == Unshared::no_room ? 1 : 0,
                              first && unshared == Unshared::unusable ? 1 : 0,
                              routes,
                              ~routes,
                              forced,
                              forced};
    // The struct travels as raw bytes, without conversion, so its layout must be the same on every
    // process. Being one element of this type, it reaches combine whole.
    MPI_Datatype bytes = MPI_DATATYPE_NULL;
    MPI_Type_contiguous(sizeof(Contribution), MPI_BYTE, &bytes);
    const kit::Datatype type = kit::committed(bytes);
    kit::Operation combination;
    MPI_Op_create(combine, 1, combination.receive());
    MPI_Allreduce(MPI_IN_PLACE, &contribution, 1, type.get(), combination.get(), MPI_COMM_WORLD);

    if (contribution.first_with_problem == rank) kit::report_problem(program, kit::seen_on_process(rank, problem));
    SetupAgreement agreement;
    agreement.ok = contribution.first_with_problem == size;
    agreement.hosts = {contribution.hosts, contribution.hosts_without_room, contribution.hosts_unusable};
    agreement.runnable = {kernels::RouteSet(contribution.routes_everywhere),
                          kernels::RouteSet(~contribution.routes_nowhere)};
    // Equal extremes mean equal values; a process with the variable unset brings -1 and so differs
    // from one that names a route.
    agreement.forced_alike = contribution.forced_lowest == contribution.forced_highest;
    return agreement;
}

}  // namespace tilecalc
