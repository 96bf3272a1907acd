// How the processes of a run come to one verdict before they part, so that
// none waits for one that has given up: each brings its own problem (empty
// for none) and all of them leave with the same one, which the caller
// reports once. A problem found on a process other than the first says so,
// since on a cluster its host may not see what the first one's sees.
#pragma once

#include <mpi.h>

#include <string>

namespace matkit {

// A problem found on rank `rank`, with "(on process N, host H)" after it
// where that is not rank 0.
std::string seen_on(int rank, const std::string& problem);

// The problem of the lowest rank of `comm` that has one, as seen_on words
// it, on every rank; empty when none has one.
std::string agreed_problem(MPI_Comm comm, const std::string& problem);

// Rank 0's problem, on every rank; the others bring an empty one.
std::string rank0_problem(MPI_Comm comm, const std::string& problem);

// The problem of the lowest rank with one, when the ranks have brought the
// lowest of them already (as one more value of a reduction they made anyway):
// `first` is that rank, or the size of `comm` for none.
std::string problem_of_rank(MPI_Comm comm, int first, const std::string& problem);

}  // namespace matkit
