#include "mpi_kit.hpp"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "problem.hpp"
#include "sparing_wait.hpp"

namespace kit {
namespace {

int world_rank() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

// The verdicts wait as the farms' messages do: one process may take long
// (rank 0 making the transposed-B file) while all the others wait.
void allreduce_in_place(int& value, MPI_Op operation) {
    MPI_Request request;
    // MPI_IN_PLACE makes value both contribution and result, so it must stay untouched until the
    // wait returns.
    MPI_Iallreduce(MPI_IN_PLACE, &value, 1, MPI_INT, operation, MPI_COMM_WORLD, &request);
    wait_sparingly(request, MPI_STATUS_IGNORE, Urgency::exchange);
}

std::string collective_step_problem(int code, const std::string& name, const char* step) {
    return seen_on_process(world_rank(), mpi_step_problem(code, name, step));
}

}  // namespace

MpiFamily build_family() {
#if defined(OPEN_MPI)
    return MpiFamily::open_mpi;
#elif defined(MPICH)
    return MpiFamily::mpich;
#else
#error "an MPI library of neither family the kit knows"
#endif
}

bool launched_as_one_job(const char* program, int world_size) {
    const LaunchedAs launched = launched_as([](const char* name) { return std::getenv(name); });
    const std::string problem = separate_runs_problem(launched, world_size, build_family());
    if (problem.empty()) return true;
    // Each of those processes is rank 0 of a world of its own: the one the
    // launcher counts first speaks for all of them. The others give it time
    // to, since the launcher ends every process of the run once one has
    // ended with a failure, the speaker too, had it not said its line yet.
    if (launched.rank == 0) report_problem(program, problem);
    else std::this_thread::sleep_for(std::chrono::seconds(2));
    return false;
}

std::string mpi_step_problem(int code, const std::string& name, const char* step) {
    if (code == MPI_SUCCESS) return {};
    return name + ": " + step + ": " + mpi_error_text(code);
}

std::string mpi_error_text(int code) {
    char text[MPI_MAX_ERROR_STRING] = {};
    int length = 0;
    MPI_Error_string(code, text, &length);
    std::string line;
    for (int i = 0; i < length && text[i] != '\0'; ++i) {
        // The cast matters because isspace is undefined for negative chars. Runs of blanks shrink
        // to one space and leading ones vanish: "\n a\n\tb" becomes "a b".
        const bool blank = std::isspace(static_cast<unsigned char>(text[i])) != 0;
        if (!blank) line += text[i];
        else if (!line.empty() && line.back() != ' ') line += ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string seen_on_process(int rank, const std::string& problem) {
    if (problem.empty() || rank == 0) return problem;
    return problem + " (on process " + std::to_string(rank) + ")";
}

bool all_ok_lowest_failing_rank_reports(const char* program, const std::string& problem) {
    int rank = 0, size = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    // size is above every rank, so it survives the minimum only when nobody has a problem. With 4
    // ranks and problems on 1 and 3, min(4, 1, 4, 3) is 1: rank 1 prints and all return false.
    int first_with_problem = problem.empty() ? size : rank;
    allreduce_in_place(first_with_problem, MPI_MIN);
    if (first_with_problem == rank) report_problem(program, problem);
    return first_with_problem == size;
}

bool all_ok_rank0_reports(const char* program, const std::string& problem) {
    const int rank = world_rank();
    // The broadcast overwrites the 1 that other ranks start with.
    int ok = rank != 0 || problem.empty() ? 1 : 0;
    MPI_Request request;
    MPI_Ibcast(&ok, 1, MPI_INT, 0, MPI_COMM_WORLD, &request);
    wait_sparingly(request, MPI_STATUS_IGNORE, Urgency::exchange);
    if (!ok && rank == 0) report_problem(program, problem);
    return ok != 0;
}

bool all_ok_silently(bool ok_here) {
    int ok = ok_here ? 1 : 0;
    allreduce_in_place(ok, MPI_LAND);
    return ok != 0;
}

int sum_everywhere(int value) {
    allreduce_in_place(value, MPI_SUM);
    return value;
}

bool open_everywhere(const char* program, MpiFile& file, const std::string& name, int mode) {
    // MPI file calls return their errors by default instead of aborting, which lets a failure
    // reach the verdict. A rank whose own open succeeded still gets false if another's failed.
    return all_ok_lowest_failing_rank_reports(program, collective_step_problem(file.open(name, mode), name, "open"));
}

bool close_everywhere(const char* program, MpiFile& file, const std::string& name) {
    return all_ok_lowest_failing_rank_reports(program, collective_step_problem(file.close(), name, "close"));
}

bool set_size_everywhere(const char* program, MpiFile& file, const std::string& name, MPI_Offset bytes) {
    const int code = MPI_File_set_size(file.get(), bytes);
    return all_ok_lowest_failing_rank_reports(program, collective_step_problem(code, name, "set size"));
}

}  // namespace kit
