/*
 * Turns the ranks' separate problem texts into one that they all return: a minimum reduction picks
 * the lowest rank with a problem, and that rank's text is then broadcast, length first. The
 * agreeing calls are collective, so every rank must reach them in the same order, even with
 * nothing to report.
 */
#include "agreement.hpp"

#include <vector>

#include "mpi_kit.hpp"
#include "sparing_wait.hpp"

namespace matkit {
namespace {

int rank_in(MPI_Comm comm) {
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    return rank;
}

int size_of(MPI_Comm comm) {
    int size = 0;
    MPI_Comm_size(comm, &size);
    return size;
}

// The text of rank `from`, on every rank. One process may take long (rank 0
// making a large scratch file) while the others wait, so they wait sparingly.
std::string broadcast_text(MPI_Comm comm, int from, const std::string& text) {
    unsigned long length = text.size();
    MPI_Request request;
    MPI_Ibcast(&length, 1, MPI_UNSIGNED_LONG, from, comm, &request);
    kit::wait_sparingly(request, MPI_STATUS_IGNORE, kit::Urgency::exchange);
    std::vector<char> bytes(text.begin(), text.end());
    // Off the sending rank the text is empty, so the buffer takes its size from the length just
    // received.
    bytes.resize(length);
    MPI_Bcast(bytes.data(), static_cast<int>(length), MPI_CHAR, from, comm);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

std::string problem_of_rank(MPI_Comm comm, int first, const std::string& problem) {
    // Every rank holds the same `first`, so all of them skip the broadcast together.
    if (first >= size_of(comm)) return {};
    const int rank = rank_in(comm);
    return broadcast_text(comm, first, rank == first ? seen_on(rank, problem) : "");
}

std::string seen_on(int rank, const std::string& problem) {
    if (problem.empty() || rank == 0) return problem;
    return problem + " (on process " + std::to_string(rank) + ", host " + kit::processor_name() + ")";
}

std::string agreed_problem(MPI_Comm comm, const std::string& problem) {
    // A rank without a problem enters the size, above any rank: with problems on 1 and 3 of 4
    // ranks, the minimum of 4, 1, 4, 3 is 1.
    int first = problem.empty() ? size_of(comm) : rank_in(comm);
    MPI_Request request;
    MPI_Iallreduce(MPI_IN_PLACE, &first, 1, MPI_INT, MPI_MIN, comm, &request);
    kit::wait_sparingly(request, MPI_STATUS_IGNORE, kit::Urgency::exchange);
    return problem_of_rank(comm, first, problem);
}

std::string rank0_problem(MPI_Comm comm, const std::string& problem) {
    return broadcast_text(comm, 0, rank_in(comm) == 0 ? problem : "");
}

}  // namespace matkit
