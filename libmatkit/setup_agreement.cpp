/*
 * Settles in one allreduce per agreement what the processes must know of each other before a
 * multiply. agree_start and agree_setup each fill a structure from local facts, have reduce
 * combine it with the matching function, and read the answer out of the combined fields. Only the
 * lowest rank with a problem travels in the structure; problem_of_rank then turns that rank into
 * the message. A process with a problem of its own must still make the call, or the others wait in
 * the allreduce.
 */
#include "setup_agreement.hpp"

#include <algorithm>
#include <cstdint>

#include "agreement.hpp"
#include "dispatch.hpp"
#include "mpi_handle.hpp"

namespace matkit {
namespace {

// One allreduce of a structure of what each process brings, combined by
// `Combine`; the lowest process with a problem is its first field.
template <typename Contribution, void (*Combine)(void*, void*, int*, MPI_Datatype*)>
void reduce(MPI_Comm comm, Contribution& contribution) {
    MPI_Datatype bytes = MPI_DATATYPE_NULL;
    // The whole structure is one element of the type, so MPI cannot split it between two fields
    // when it cuts a reduction into pieces. It travels as raw bytes, so every process must lay the
    // structure out alike.
    MPI_Type_contiguous(sizeof(Contribution), MPI_BYTE, &bytes);
    const kit::Datatype type = kit::committed(bytes);
    kit::Operation combination;
    // The 1 declares the operation commutative, which lets MPI combine in any order; a field added
    // later needs a combination that allows this, as minima, maxima, sums and bitwise ands do.
    MPI_Op_create(Combine, 1, combination.receive());
    MPI_Allreduce(MPI_IN_PLACE, &contribution, 1, type.get(), combination.get(), comm);
}

struct StartContribution {
    std::int32_t first_with_problem;  // the lowest rank with a problem, or the size of the communicator
    std::uint32_t routes_everywhere;  // a bitwise and of each process's routes
    // A bit stays set only where no process runs the route, so the complement of the result is the
    // union. Routes 011 and 001 have complements ending in 100 and 110, whose and ends in 100;
    // complemented, that gives 011.
    std::uint32_t routes_nowhere;     // a bitwise and of their complements
    std::int32_t forced_lowest;       // the route that MATKIT_KERNEL names, over the processes
    std::int32_t forced_highest;
    std::uint64_t call_lowest;        // call_digest, over the processes
    std::uint64_t call_highest;
};

extern "C" void combine_start(void* in, void* inout, int* count, MPI_Datatype*) {
    const auto* from = static_cast<const StartContribution*>(in);
    auto* into = static_cast<StartContribution*>(inout);
    for (int i = 0; i < *count; ++i) {
        into[i].first_with_problem = std::min(into[i].first_with_problem, from[i].first_with_problem);
        into[i].routes_everywhere &= from[i].routes_everywhere;
        into[i].routes_nowhere &= from[i].routes_nowhere;
        into[i].forced_lowest = std::min(into[i].forced_lowest, from[i].forced_lowest);
        into[i].forced_highest = std::max(into[i].forced_highest, from[i].forced_highest);
        into[i].call_lowest = std::min(into[i].call_lowest, from[i].call_lowest);
        into[i].call_highest = std::max(into[i].call_highest, from[i].call_highest);
    }
}

struct SetupContribution {
    std::int32_t first_with_problem;
    // A sum, in which a host's other processes bring 0.
    std::int32_t hosts;  // one for each host's first process
    std::int32_t hosts_without_room;
    std::int32_t hosts_unusable;
    // The largest over the hosts, so one error stands for all when they differ; 0 when no host is
    // unusable.
    std::int32_t unusable_error;
};

extern "C" void combine_setup(void* in, void* inout, int* count, MPI_Datatype*) {
    const auto* from = static_cast<const SetupContribution*>(in);
    auto* into = static_cast<SetupContribution*>(inout);
    for (int i = 0; i < *count; ++i) {
        into[i].first_with_problem = std::min(into[i].first_with_problem, from[i].first_with_problem);
        into[i].hosts += from[i].hosts;
        into[i].hosts_without_room += from[i].hosts_without_room;
        into[i].hosts_unusable += from[i].hosts_unusable;
        into[i].unusable_error = std::max(into[i].unusable_error, from[i].unusable_error);
    }
}

// MATKIT_KERNEL's route as a number: -1 unset, route_count for a name of no route.
std::int32_t forced_route_number(const char* name) {
    if (name == nullptr) return -1;
    const auto route = kernels::route_named(name);
    // Both special values lie outside the routes' own numbers, so an unset variable never equals a
    // named route. Two different names of no route give the same number and count as alike.
    return static_cast<std::int32_t>(route ? static_cast<std::size_t>(*route) : kernels::route_count);
}

// This process's rank if it has a problem, else the size of `comm`.
std::int32_t rank_if(MPI_Comm comm, const std::string& problem) {
    int rank = 0, size = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    // The size is above every rank, so the minimum is the lowest rank with a problem: of 4
    // processes where 1 and 3 have one, the values 4, 1, 4, 3 give 1.
    return problem.empty() ? size : rank;
}

}  // namespace

std::uint64_t call_digest(std::initializer_list<std::int64_t> values) {
    // FNV-1a over the values' bytes.
    std::uint64_t digest = 14695981039346656037u;
    for (const std::int64_t value : values) {
        for (int byte = 0; byte < 8; ++byte) {
            // Shifts take the lowest byte first whatever the machine's byte order; the order of
            // the values changes the digest.
            digest = (digest ^ ((static_cast<std::uint64_t>(value) >> (8 * byte)) & 0xff)) * 1099511628211u;
        }
    }
    return digest;
}

StartAgreement agree_start(MPI_Comm comm, const std::string& problem, const char* forced, std::uint64_t call) {
    const std::uint32_t routes = kernels::runnable_routes().bits();
    const std::int32_t forced_number = forced_route_number(forced);
    // The forced route and the digest each go in twice, as lowest and as highest: the two ends
    // still meet after the reduction only if every process brought the same value.
    StartContribution contribution{rank_if(comm, problem), routes, ~routes, forced_number, forced_number, call, call};
    reduce<StartContribution, combine_start>(comm, contribution);
    StartAgreement agreement;
    agreement.problem = problem_of_rank(comm, contribution.first_with_problem, problem);
    agreement.runnable = {kernels::RouteSet(contribution.routes_everywhere),
                          kernels::RouteSet(~contribution.routes_nowhere)};
    agreement.forced_alike = contribution.forced_lowest == contribution.forced_highest;
    agreement.calls_alike = contribution.call_lowest == contribution.call_highest;
    return agreement;
}

SetupAgreement agree_setup(MPI_Comm comm, const std::string& problem, const HostCommunicator& host,
                           Unshared unshared, int unshared_error) {
    const bool first = host.rank() == 0;
    const bool unusable = first && unshared == Unshared::unusable;
    // Only a host's first process speaks for it: two hosts of 4 processes, one without room, give
    // hosts 2 and hosts_without_room 1.
    SetupContribution contribution{rank_if(comm, problem), first ? 1 : 0,
                                   first && unshared == Unshared::no_room ? 1 : 0, unusable ? 1 : 0,
                                   unusable ? unshared_error : 0};
    reduce<SetupContribution, combine_setup>(comm, contribution);
    SetupAgreement agreement;
    agreement.problem = problem_of_rank(comm, contribution.first_with_problem, problem);
    agreement.hosts = {contribution.hosts, contribution.hosts_without_room, contribution.hosts_unusable,
                       contribution.unusable_error};
    return agreement;
}

}  // namespace matkit
