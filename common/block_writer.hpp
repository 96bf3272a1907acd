// Writes a generator's output in large blocks, so that memory stays at one
// block whatever the size of the file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "output_file.hpp"

namespace kit {

// Bytes per block: large enough that the cost of each write call is small
// next to the bytes it moves.
constexpr std::size_t block_bytes = 1 << 20;

template <typename Element>
class BlockWriter {
public:
    static constexpr std::size_t capacity = block_bytes / sizeof(Element);

    explicit BlockWriter(OutputFile& file) : file_(file) {}
    ~BlockWriter() { flush(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    void put(Element value) {
        block_[length_] = value;
        commit(1);
    }

    void put_zeros(std::uint64_t count) {
        while (count > 0) {
            const auto run = static_cast<std::size_t>(std::min<std::uint64_t>(count, capacity - length_));
            std::fill_n(block_.data() + length_, run, Element{});
            commit(run);
            count -= run;
        }
    }

    void flush() {
        file_.write(block_.data(), length_ * sizeof(Element));
        length_ = 0;
    }

    // True once a write has failed; nothing more reaches the file then.
    bool failed() const { return file_.failed(); }

private:
    void commit(std::size_t count) {
        length_ += count;
        if (length_ == capacity) flush();
    }

    OutputFile& file_;
    std::vector<Element> block_ = std::vector<Element>(capacity);
    std::size_t length_ = 0;
};

}  // namespace kit
