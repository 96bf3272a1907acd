#include "host_share.hpp"

#include <algorithm>

namespace tilecalc {

HostCommunicator::HostCommunicator(int rank) {
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, comm_.receive());
}

int HostCommunicator::size() const {
    int size = 0;
    MPI_Comm_size(comm_.get(), &size);
    return size;
}

int HostCommunicator::hosts_where(bool holds) const {
    int local = 0;
    MPI_Comm_rank(comm_.get(), &local);
    int hosts = local == 0 && holds ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &hosts, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    return hosts;
}

namespace {

// Segments of their own pages, each placed where its process first touches
// it, rather than one block laid out by the first process.
kit::Info noncontiguous_info() {
    kit::Info info;
    MPI_Info_create(info.receive());
    MPI_Info_set(info.get(), "alloc_shared_noncontig", "true");
    return info;
}

}  // namespace

HostShare::HostShare(const HostCommunicator& host, bool shared, std::size_t ints, std::size_t counters)
    : comm_(shared ? host.get() : MPI_COMM_SELF) {
    if (shared) {
        share(host, ints, counters);
    } else {
        keep_alone(ints, counters);
    }
    barrier();
}

void HostShare::share(const HostCommunicator& host, std::size_t ints, std::size_t counters) {
    int local = 0;
    MPI_Comm_rank(comm_, &local);
    const std::size_t own = (local == 0 ? counters : 0) + ints;
    const kit::Info info = noncontiguous_info();
    std::int32_t* base = nullptr;
    MPI_Win_allocate_shared(static_cast<MPI_Aint>(own * sizeof(std::int32_t)), sizeof(std::int32_t), info.get(),
                            comm_, &base, window_.receive());
    // Loads and stores go straight to the segments; MPI_Win_sync, which
    // orders them around each barrier, needs an access epoch.
    MPI_Win_lock_all(MPI_MODE_NOCHECK, window_.get());

    int world = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &world);
    world_ranks_.resize(static_cast<std::size_t>(host.size()));
    MPI_Allgather(&world, 1, MPI_INT, world_ranks_.data(), 1, MPI_INT, comm_);
    for (int q = 0; q < size(); ++q) {
        MPI_Aint bytes = 0;
        int unit = 0;
        std::int32_t* segment = nullptr;
        MPI_Win_shared_query(window_.get(), q, &bytes, &unit, &segment);
        segments_.push_back(segment);
    }
    // The counters come first in the first process's segment.
    counters_ = segments_[0];
    segments_[0] += counters;
    if (local == 0) std::fill_n(counters_, counters, 0);
}

void HostShare::keep_alone(std::size_t ints, std::size_t counters) {
    // Only the counters are set here: tilecalc writes every other int
    // before it reads it, as it does in shared segments.
    own_memory_ = std::make_unique_for_overwrite<std::int32_t[]>(counters + ints);
    std::fill_n(own_memory_.get(), counters, 0);
    int world = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &world);
    world_ranks_ = {world};
    counters_ = own_memory_.get();
    segments_ = {own_memory_.get() + counters};
}

HostShare::~HostShare() {
    if (window_.held()) MPI_Win_unlock_all(window_.get());
}

std::int32_t HostShare::take(std::size_t i) const {
    // Returns the value before the addition, so callers get 0, 1, 2 and so on. Relaxed order is
    // enough for unique numbers but orders no other memory; barrier() does that for the segments.
    return std::atomic_ref<std::int32_t>(counters_[i]).fetch_add(1, std::memory_order_relaxed);
}

void HostShare::barrier() const {
    if (!window_.held()) return;
    MPI_Win_sync(window_.get());
    MPI_Barrier(comm_);
    MPI_Win_sync(window_.get());
}

}  // namespace tilecalc
