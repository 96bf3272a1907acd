// Memory mapped straight from the kernel, whose pages are all there before it
// is used: the page faults of fresh memory are taken when it is mapped, not in
// the middle of a read or of the multiply, and memory that cannot be had is an
// error there and then rather than a signal later.
#pragma once

#include <cstddef>
#include <string>

namespace matkit {

// The smallest page that mappings come in.
constexpr std::size_t page_size = 4096;

// `bytes` rounded up to whole pages.
constexpr std::size_t whole_pages(std::size_t bytes) { return (bytes + page_size - 1) / page_size * page_size; }

// Makes the kernel give every page of [start, start + bytes) now, writable,
// as a write to each would; fresh pages read as zeros. Returns the errno of a
// failure (EFAULT when a shared file's filesystem has no room, EINVAL on a
// kernel that cannot), or 0.
int populate(void* start, std::size_t bytes);

// Private memory of this process, zeros to begin with.
class MappedMemory {
public:
    MappedMemory() = default;
    ~MappedMemory();
    MappedMemory(MappedMemory&& other) noexcept;
    MappedMemory& operator=(MappedMemory&& other) noexcept;
    MappedMemory(const MappedMemory&) = delete;
    MappedMemory& operator=(const MappedMemory&) = delete;

    // Maps `bytes` (none for 0) and takes all their pages; returns why not,
    // or an empty text.
    std::string map(std::size_t bytes);

    void* data() const { return start_; }

    // Gives the kernel back the whole pages after the first `bytes`; they
    // read as zeros if they are touched again.
    void release_after(std::size_t bytes);

    // Makes the memory `bytes` long, keeping what it holds (it may move), and
    // takes the new pages; returns why not, or an empty text.
    std::string grow(std::size_t bytes);

private:
    void* start_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace matkit
