#include "host_share.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "name_guard.hpp"

namespace matkit {

HostCommunicator::HostCommunicator(MPI_Comm comm) {
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, comm_.receive());
    // The translation of ranks between two groups asks no other process.
    kit::Group host_group, run_group;
    MPI_Comm_group(comm_.get(), host_group.receive());
    MPI_Comm_group(comm, run_group.receive());
    std::vector<int> local(static_cast<std::size_t>(size()));
    for (std::size_t q = 0; q < local.size(); ++q) local[q] = static_cast<int>(q);
    run_ranks_.resize(local.size());
    MPI_Group_translate_ranks(host_group.get(), size(), local.data(), run_group.get(), run_ranks_.data());
}

int HostCommunicator::size() const {
    int size = 0;
    MPI_Comm_size(comm_.get(), &size);
    return size;
}

int HostCommunicator::rank() const {
    int rank = 0;
    MPI_Comm_rank(comm_.get(), &rank);
    return rank;
}

namespace {

// What the host's first process tells the others about the file it made.
struct SegmentFile {
    int error = 0;
    char name[64] = {};
};

// A name that no other run, on this host or another that shares /dev/shm,
// has: this process's id and a random number. The prefix says whose it is.
void fresh_name(char (&name)[64]) {
    std::random_device random;
    std::snprintf(name, sizeof name, "/dev/shm/matkit-%d-%08x", static_cast<int>(getpid()), random());
}

int make_file(const char* name, std::size_t bytes) {
    const int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        const int error = errno;
        close(fd);
        unlink(name);
        errno = error;
        return -1;
    }
    return fd;
}

Unshared unshared_for(int error) {
    return error == EFAULT || error == ENOSPC || error == ENOMEM ? Unshared::no_room : Unshared::unusable;
}

// Every process's outcome over the host: the first failure, or 0.
int first_error(int error, MPI_Comm host) {
    MPI_Allreduce(MPI_IN_PLACE, &error, 1, MPI_INT, MPI_MAX, host);
    return error;
}

}  // namespace

HostShare::HostShare(const HostCommunicator& host, bool try_sharing, const std::vector<std::size_t>& ints_of,
                     std::size_t counters) {
    if (host.size() > 1) unshared_ = share(host, try_sharing, ints_of, counters);
    if (unshared_ != Unshared::no) {
        keep_alone(host.run_ranks()[static_cast<std::size_t>(host.rank())], ints_of[static_cast<std::size_t>(host.rank())],
                   counters);
    }
}

Unshared HostShare::share(const HostCommunicator& host, bool try_sharing, const std::vector<std::size_t>& ints_of,
                          std::size_t counters) {
    const MPI_Comm comm = host.get();
    own_ = host.rank();

    // Each process's segment starts on a page of its own, after the counters.
    std::vector<std::size_t> bytes_of;
    std::vector<std::size_t> offsets;
    std::size_t total = whole_pages(counters * sizeof(std::int32_t));
    for (const std::size_t ints : ints_of) {
        bytes_of.push_back(whole_pages(ints * sizeof(std::int32_t)));
        offsets.push_back(total);
        total += bytes_of.back();
    }

    // The first process makes the file, or finds that there is no room. Its
    // name is guarded until it goes: a run ended by a signal (or SIGKILL)
    // while the others map the file leaves nothing in /dev/shm.
    SegmentFile file;
    int fd = -1;
    kit::NameGuard guard;
    if (own_ == 0 && !try_sharing) file.error = ENOSPC;
    if (own_ == 0 && try_sharing) {
        fresh_name(file.name);
        guard.prepare();
        fd = make_file(file.name, total);
        if (fd < 0) file.error = errno;
        if (fd >= 0) guard.arm(file.name);
    }
    MPI_Bcast(&file, sizeof file, MPI_BYTE, 0, comm);
    if (file.error != 0) {
        unshared_error_ = file.error;
        return unshared_for(file.error);
    }

    int error = 0;
    if (own_ != 0) fd = open(file.name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) error = errno;
    if (fd >= 0) {
        void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapping == MAP_FAILED) error = errno;
        else mapping_ = mapping;
        close(fd);
    }
    // Every process has mapped the file or given up: its name can go.
    error = first_error(error, comm);
    if (own_ == 0) {
        unlink(file.name);
        guard.disarm();
    }
    if (error == 0) {
        auto* base = static_cast<char*>(mapping_);
        const std::size_t first = own_ == 0 ? 0 : offsets[static_cast<std::size_t>(own_)];
        const std::size_t end = offsets[static_cast<std::size_t>(own_)] + bytes_of[static_cast<std::size_t>(own_)];
        error = first_error(populate(base + first, end - first), comm);
    }
    if (error != 0) {
        if (mapping_ != nullptr) munmap(mapping_, total);
        mapping_ = nullptr;
        unshared_error_ = error;
        return unshared_for(error);
    }

    mapping_bytes_ = total;
    comm_ = comm;
    run_ranks_ = host.run_ranks();
    auto* base = static_cast<char*>(mapping_);
    counters_ = reinterpret_cast<std::int32_t*>(base);
    for (const std::size_t offset : offsets) segments_.push_back(reinterpret_cast<std::int32_t*>(base + offset));
    return Unshared::no;
}

void HostShare::keep_alone(int run_rank, std::size_t ints, std::size_t counters) {
    comm_ = MPI_COMM_SELF;
    own_ = 0;
    run_ranks_ = {run_rank};
    problem_ = own_memory_.map((counters + ints) * sizeof(std::int32_t));
    if (!problem_.empty()) return;
    counters_ = static_cast<std::int32_t*>(own_memory_.data());
    segments_ = {counters_ + counters};
}

HostShare::~HostShare() {
    if (mapping_ != nullptr) munmap(mapping_, mapping_bytes_);
}

std::int32_t HostShare::take(std::size_t i) const {
    return std::atomic_ref<std::int32_t>(counters_[i]).fetch_add(1, std::memory_order_relaxed);
}

void HostShare::reset(std::size_t i) const {
    std::atomic_ref<std::int32_t>(counters_[i]).store(0, std::memory_order_relaxed);
}

void HostShare::barrier() const {
    if (comm_ == MPI_COMM_SELF) return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    MPI_Barrier(comm_);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

}  // namespace matkit
