// The processes of one host and the memory they share.
//
// tilecalc keeps each process's tile of C and its panels in memory that
// every process of the host can reach, so that one that has finished its
// own part of a panel goes on with the part of another: the host's cores
// share its work, and a core that runs slower for a while (another job took
// it) holds up no one.
//
// The memory is one file in /dev/shm, made by the host's first process,
// mapped by all of them and removed from /dev/shm as soon as they have: from
// then on it lasts exactly as long as the processes that map it, however
// they end. Every process takes all the pages of its own part before use, so
// a /dev/shm that fills up (another run took the room) is seen as an error,
// never as a bus error in the middle of the multiply.
#pragma once

#include <mpi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mapped_memory.hpp"
#include "mpi_handle.hpp"

namespace matkit {

// The processes of `comm` that share this one's host, and so its memory.
class HostCommunicator {
public:
    explicit HostCommunicator(MPI_Comm comm);

    MPI_Comm get() const { return comm_.get(); }
    int size() const;
    int rank() const;
    // The rank in the run's communicator of each process of the host, by its
    // rank in the host's communicator.
    const std::vector<int>& run_ranks() const { return run_ranks_; }

private:
    kit::Communicator comm_;
    std::vector<int> run_ranks_;
};

// Why a host's processes do not share their memory.
enum class Unshared {
    no,           // they share it
    alone,        // one process on the host: nothing to share
    no_room,      // /dev/shm has too little free space
    unusable,     // /dev/shm cannot be written (missing, read-only, ...)
};

// One segment of ints per process of the host, each readable and writable
// by all of them, and a row of counters that they take numbers from. Or, where
// the host cannot give that, a segment of this process's own that it alone
// uses, as if it were alone on its host. Every int starts at zero.
class HostShare {
public:
    // Collective over the host: the segment of the process of host rank q
    // holds ints_of[q] ints; there are `counters` counters. `try_sharing` is
    // false when /dev/shm is known to have too little room; the host's first
    // process's view decides for all.
    HostShare(const HostCommunicator& host, bool try_sharing, const std::vector<std::size_t>& ints_of,
              std::size_t counters);
    ~HostShare();
    HostShare(const HostShare&) = delete;
    HostShare& operator=(const HostShare&) = delete;

    Unshared unshared() const { return unshared_; }
    // The system's reason where /dev/shm could not be used, or 0.
    int unshared_error() const { return unshared_error_; }
    // Why this process could not have its own memory either, or empty; no
    // segment may be used then.
    const std::string& problem() const { return problem_; }

    // The host's processes that share, by their rank in the host communicator.
    int size() const { return static_cast<int>(run_ranks_.size()); }
    int run_rank(int local) const { return run_ranks_[static_cast<std::size_t>(local)]; }
    int own() const { return own_; }
    std::int32_t* segment(int local) const { return segments_[static_cast<std::size_t>(local)]; }

    // The next number of counter i, unique over the host's processes.
    std::int32_t take(std::size_t i) const;
    // Counter i back to zero; seen by the others after the next barrier.
    void reset(std::size_t i) const;

    // Returns when every process of the host has called it; what any of
    // them wrote to the segments before is seen by all of them after.
    void barrier() const;

private:
    Unshared share(const HostCommunicator& host, bool try_sharing, const std::vector<std::size_t>& ints_of,
                   std::size_t counters);
    void keep_alone(int run_rank, std::size_t ints, std::size_t counters);

    MPI_Comm comm_ = MPI_COMM_SELF;
    Unshared unshared_ = Unshared::alone;
    int unshared_error_ = 0;
    std::string problem_;
    void* mapping_ = nullptr;
    std::size_t mapping_bytes_ = 0;
    MappedMemory own_memory_;
    std::vector<int> run_ranks_;
    std::vector<std::int32_t*> segments_;
    std::int32_t* counters_ = nullptr;
    int own_ = 0;
};

}  // namespace matkit
