// The processes of one host and the memory they share.
//
// tilecalc keeps each process's tile of C and its panels in memory that
// every process of the host can reach, so that one that has finished its
// own part of a panel goes on with the part of another: the host's cores
// share its work, and a core that runs slower for a while (another job took
// it) holds up no one.
#pragma once

#include <mpi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mpi_handle.hpp"

namespace tilecalc {

// The processes that share this one's host, and so its memory.
class HostCommunicator {
public:
    explicit HostCommunicator(int rank);

    MPI_Comm get() const { return comm_.get(); }
    int size() const;
    // The number of hosts of the run, and of those where `holds` is true on
    // the host's first process; collective over every process.
    int host_count() const { return hosts_where(true); }
    int hosts_where(bool holds) const;

private:
    kit::Communicator comm_;
};

// One segment of ints per process of the host, each readable and writable
// by all of them, and a row of counters that they take numbers from. Or, where
// the host has no room for that, a segment of this process's own that it
// alone uses, as if it were alone on its host.
class HostShare {
public:
    // Collective over the host: this process's segment holds `ints` ints;
    // the counters start at 0. `shared` must be alike on the host.
    HostShare(const HostCommunicator& host, bool shared, std::size_t ints, std::size_t counters);
    ~HostShare();
    HostShare(const HostShare&) = delete;
    HostShare& operator=(const HostShare&) = delete;

    // The host's processes, by their rank in the host communicator.
    int size() const { return static_cast<int>(world_ranks_.size()); }
    int world_rank(int local) const { return world_ranks_[static_cast<std::size_t>(local)]; }
    std::int32_t* segment(int local) const { return segments_[static_cast<std::size_t>(local)]; }

    // The next number of counter i, unique over the host's processes.
    std::int32_t take(std::size_t i) const;

    // Returns when every process of the host has called it; what any of
    // them wrote to the segments before is seen by all of them after.
    void barrier() const;

private:
    void share(const HostCommunicator& host, std::size_t ints, std::size_t counters);
    void keep_alone(std::size_t ints, std::size_t counters);

    MPI_Comm comm_;
    kit::Window window_;
    std::unique_ptr<std::int32_t[]> own_memory_;
    std::vector<int> world_ranks_;
    std::vector<std::int32_t*> segments_;
    std::int32_t* counters_ = nullptr;
};

}  // namespace tilecalc
