// Small MPI helpers shared by the multipliers: the session, file handles,
// message tags, and agreement among ranks before a run is refused.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace kit {

// MPI_Init on construction, MPI_Finalize on destruction, so every way out of
// main goes through MPI_Finalize.
class MpiSession {
public:
    MpiSession(int& argc, char**& argv) {
        MPI_Init(&argc, &argv);
        MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
        MPI_Comm_size(MPI_COMM_WORLD, &size_);
    }
    ~MpiSession() { MPI_Finalize(); }
    MpiSession(const MpiSession&) = delete;
    MpiSession& operator=(const MpiSession&) = delete;

    int rank() const { return rank_; }
    int size() const { return size_; }

private:
    int rank_ = 0;
    int size_ = 0;
};

// A file opened collectively on MPI_COMM_WORLD. close() is collective too; a
// handle still open at destruction is closed then, which keeps the ranks in
// step on the ways out that every rank takes together.
class MpiFile {
public:
    MpiFile() = default;
    ~MpiFile() { close(); }
    MpiFile(const MpiFile&) = delete;
    MpiFile& operator=(const MpiFile&) = delete;

    // Returns the MPI error code; the handle is usable only after MPI_SUCCESS.
    int open(const std::string& name, int mode) {
        const int code = MPI_File_open(MPI_COMM_WORLD, name.c_str(), mode, MPI_INFO_NULL, &file_);
        if (code != MPI_SUCCESS) file_ = MPI_FILE_NULL;
        return code;
    }
    void close() {
        if (file_ != MPI_FILE_NULL) MPI_File_close(&file_);
    }
    MPI_File get() const { return file_; }

private:
    MPI_File file_ = MPI_FILE_NULL;
};

// Reads `count` ints at a byte offset; false unless all of them arrived.
inline bool read_ints_at(MPI_File file, MPI_Offset offset, std::int32_t* into, int count) {
    MPI_Status status;
    if (MPI_File_read_at(file, offset, into, count, MPI_INT, &status) != MPI_SUCCESS) return false;
    int moved = 0;
    MPI_Get_count(&status, MPI_INT, &moved);
    return moved == count;
}

// Writes `count` ints at a byte offset; false unless all of them were written.
inline bool write_ints_at(MPI_File file, MPI_Offset offset, const std::int32_t* from, int count) {
    MPI_Status status;
    if (MPI_File_write_at(file, offset, from, count, MPI_INT, &status) != MPI_SUCCESS) return false;
    int moved = 0;
    MPI_Get_count(&status, MPI_INT, &moved);
    return moved == count;
}

enum class Tag : int { work_request = 1, work_order = 2, result = 3 };

constexpr int tag(Tag t) { return static_cast<int>(t); }

// One line on stderr, "program: problem", out at once.
inline void report_problem(const char* program, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    std::fflush(stderr);
}

// True on every rank when every rank passes true.
inline bool all_ranks_agree(bool ok_here) {
    int ok = ok_here ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &ok, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
    return ok != 0;
}

// The verdict of all ranks on a step that each did for itself; rank 0 reports
// `problem` when any rank failed.
inline bool every_rank_managed(bool managed_here, int rank, const char* program, const std::string& problem) {
    if (all_ranks_agree(managed_here)) return true;
    if (rank == 0) report_problem(program, problem);
    return false;
}

// Rank 0's verdict, on every rank. `problem` is rank 0's text of why the run
// cannot go on (empty when it can); rank 0 prints it, once, to stderr.
inline bool root_finds_no_problem(int rank, const char* program, const std::string& problem) {
    int ok = problem.empty() ? 1 : 0;
    MPI_Bcast(&ok, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (!ok && rank == 0) report_problem(program, problem);
    return ok != 0;
}

// Every rank's own verdict, agreed by all. `problem` is this rank's text of
// why the run cannot go on (empty when it can), for what only this rank can
// see, such as the files of its own host; the lowest rank with a problem
// prints it, once, to stderr.
inline bool no_rank_finds_a_problem(int rank, const char* program, const std::string& problem) {
    int size = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    int first_with_problem = problem.empty() ? size : rank;
    MPI_Allreduce(MPI_IN_PLACE, &first_with_problem, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (first_with_problem == rank) report_problem(program, problem);
    return first_with_problem == size;
}

inline std::string processor_name() {
    char name[MPI_MAX_PROCESSOR_NAME] = {};
    int length = 0;
    MPI_Get_processor_name(name, &length);
    return name;
}

}  // namespace kit
