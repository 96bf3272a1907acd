// Small MPI helpers shared by the multipliers: the session, file handles,
// message tags, and the verdicts by which all ranks agree whether a run goes
// on. Each verdict's name says which rank prints the problem; waiting for
// one leaves the core to others, as kit::wait_sparingly does.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "launch_check.hpp"
#include "mpi_handle.hpp"

namespace kit {

// MPI_Init on construction, MPI_Finalize on destruction, so every way out of
// main goes through MPI_Finalize.
//
// The kit never moves a shared file pointer, and Open MPI's component for
// one across hosts makes a lock file beside every file that MPI-IO opens,
// which a killed run leaves behind: unless the user chose otherwise, only the
// component that works in shared memory is allowed, which is none across
// hosts, where the files then open without one.
class MpiSession {
public:
    MpiSession(int& argc, char**& argv) {
        setenv("OMPI_MCA_sharedfp", "sm", 0);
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
class MpiFile : public MpiHandle<mpi_kind::File> {
public:
    // Returns the MPI error code; the handle is usable only after MPI_SUCCESS.
    int open(const std::string& name, int mode) {
        MPI_File* file = receive();
        const int code = MPI_File_open(MPI_COMM_WORLD, name.c_str(), mode, MPI_INFO_NULL, file);
        // A failed open leaves nothing to close, whatever it put there.
        if (code != MPI_SUCCESS) *file = MPI_FILE_NULL;
        return code;
    }
    // Returns MPI's code for the close, which is where a filesystem may say
    // that a write did not reach it.
    int close() { return reset(); }
};

// The MPI family this program was built with.
MpiFamily build_family();

// False, on every process, when a launcher of another MPI family started
// this one as one of several separate runs of one process each (see
// launch_check.hpp): then the first process that launcher started prints
// the one line "program: problem" (the others wait two seconds first, so
// that it can), and the caller returns 1 before it has opened any file.
// Call it right after MPI starts.
bool launched_as_one_job(const char* program, int world_size);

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

inline std::string processor_name() {
    char name[MPI_MAX_PROCESSOR_NAME] = {};
    int length = 0;
    MPI_Get_processor_name(name, &length);
    return name;
}

// MPI's text for an error code, on one line (some MPI libraries spread it
// over several).
std::string mpi_error_text(int code);

// "name: step: MPI's text" for a failed call, or empty for MPI_SUCCESS.
std::string mpi_step_problem(int code, const std::string& name, const char* step);

// A problem that a process other than rank 0 found says where it was seen:
// on a cluster, that host may not see what rank 0 sees.
std::string seen_on_process(int rank, const std::string& problem);

// Every rank brings its own problem, empty for none. True on every rank when
// no rank has one; otherwise false on every rank, and the lowest rank with a
// problem prints it, once, as "program: problem" on stderr.
bool all_ok_lowest_failing_rank_reports(const char* program, const std::string& problem);

// Only rank 0's problem counts, and rank 0 prints it; the others pass an
// empty text and learn the verdict.
bool all_ok_rank0_reports(const char* program, const std::string& problem);

// Every rank's own outcome, agreed by all, printed by none: each rank has
// already said what went wrong where it did.
bool all_ok_silently(bool ok_here);

// The sum of every rank's `value`, known to all.
int sum_everywhere(int value);

// Collective open and resize on MPI_COMM_WORLD, agreed by all; where they
// failed, the lowest failing rank prints the file, the step and MPI's text.
bool open_everywhere(const char* program, MpiFile& file, const std::string& name, int mode);
bool set_size_everywhere(const char* program, MpiFile& file, const std::string& name, MPI_Offset bytes);
// The same for the close, which is where a filesystem may say last that a
// write did not reach it.
bool close_everywhere(const char* program, MpiFile& file, const std::string& name);

}  // namespace kit
