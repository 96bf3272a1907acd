// Hands 32-bit values to a stdio stream in blocks, so that a generator keeps a
// fixed amount of memory whatever the size of the file it writes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kit {

class BlockWriter {
public:
    explicit BlockWriter(std::FILE* file) : file_(file) {}
    ~BlockWriter() { flush(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    void put(std::int32_t value) {
        block_[length_++] = value;
        if (length_ == block_.size()) flush();
    }

    // Puts `count` zeros.
    void put_zeros(std::uint64_t count) {
        while (count > 0) {
            const std::size_t room = block_.size() - length_;
            const std::size_t run = count < room ? static_cast<std::size_t>(count) : room;
            std::fill_n(block_.begin() + length_, run, 0);
            length_ += run;
            count -= run;
            if (length_ == block_.size()) flush();
        }
    }

    void flush() {
        std::fwrite(block_.data(), sizeof(std::int32_t), length_, file_);
        length_ = 0;
    }

private:
    std::FILE* file_;
    std::array<std::int32_t, 16384> block_{};
    std::size_t length_ = 0;
};

}  // namespace kit
