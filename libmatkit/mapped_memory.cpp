#include "mapped_memory.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace matkit {

int populate(void* start, std::size_t bytes) {
    if (bytes == 0 || madvise(start, bytes, MADV_POPULATE_WRITE) == 0) return 0;
    return errno;
}

namespace {

// Takes every page of fresh private memory now; returns the errno of a failure.
int take_pages(void* start, std::size_t bytes) {
    const int error = populate(start, bytes);
    if (error != EINVAL) return error;
    // A kernel from before MADV_POPULATE_WRITE: a write to every page takes
    // it, as the first use would have.
    auto* page = static_cast<volatile char*>(start);
    for (std::size_t at = 0; at < bytes; at += page_size) page[at] = 0;
    return 0;
}

}  // namespace

MappedMemory::~MappedMemory() {
    if (start_ != nullptr) munmap(start_, bytes_);
}

MappedMemory::MappedMemory(MappedMemory&& other) noexcept
    : start_(std::exchange(other.start_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MappedMemory& MappedMemory::operator=(MappedMemory&& other) noexcept {
    if (this != &other) {
        if (start_ != nullptr) munmap(start_, bytes_);
        start_ = std::exchange(other.start_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void MappedMemory::release_after(std::size_t bytes) {
    const std::size_t kept = whole_pages(bytes);
    if (kept < bytes_) madvise(static_cast<char*>(start_) + kept, bytes_ - kept, MADV_DONTNEED);
}

std::string MappedMemory::grow(std::size_t bytes) {
    if (bytes <= bytes_) return {};
    if (start_ == nullptr) return map(bytes);
    void* moved = mremap(start_, bytes_, bytes, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return std::strerror(errno);
    const std::size_t old = bytes_;
    start_ = moved;
    bytes_ = bytes;
    const int error = take_pages(static_cast<char*>(start_) + old, bytes - old);
    return error == 0 ? std::string() : std::strerror(error);
}

std::string MappedMemory::map(std::size_t bytes) {
    if (bytes == 0) return {};
    void* start = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED) return std::strerror(errno);
    // Large pages where the kernel has them to give: a fraction of the faults.
    madvise(start, bytes, MADV_HUGEPAGE);
    start_ = start;
    bytes_ = bytes;
    const int error = take_pages(start, bytes);
    return error == 0 ? std::string() : std::strerror(error);
}

}  // namespace matkit
