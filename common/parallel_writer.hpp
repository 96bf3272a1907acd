// Writes the values of a generator run from several threads at once.
//
// The positions are cut into blocks. Each thread makes whole blocks, every
// one in its own buffer and from its own copy of the generator skipped ahead
// to the block's first draw, and writes each block itself once the block
// before it has been written. The file is thus written in order and in one
// pass, with exactly the values a single thread would make, while the other
// threads make their next blocks; and a block is written from the cache of
// the core that made it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "block_writer.hpp"
#include "output_file.hpp"
#include "random_entry.hpp"

namespace kit {

// Positions per block: a block of binary values. Smaller blocks lose more to
// the hand-over of each turn to write than they gain in cache.
constexpr std::size_t positions_per_block = block_bytes / sizeof(std::int32_t);

// Two threads already keep the writes going one after the other, since making
// a block takes less time than writing one; more threads only slow the writes
// down.
constexpr unsigned most_writer_threads = 2;

// Writes `positions` values, one draw each. make_block(random, first, count,
// out) makes the values of positions first to first + count - 1 from exactly
// `count` draws of `random`, puts them at `out`, which has room for
// `room_per_block` elements, and returns how many elements it put there.
// The first write that fails stops every thread; the file keeps the problem.
template <typename Element, typename MakeBlock>
void write_in_parallel(OutputFile& file, std::uint64_t positions, const GlibcRandom& random,
                       std::size_t room_per_block, const MakeBlock& make_block) {
    const std::uint64_t blocks = (positions + positions_per_block - 1) / positions_per_block;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, most_writer_threads);
    // The block whose turn it is to be written; `stopped` once a write failed.
    constexpr std::uint64_t stopped = UINT64_MAX;
    std::atomic<std::uint64_t> next_to_write{0};
    // All buffers are made whole before any thread starts, so that memory is
    // the same at every size, however few blocks there are.
    std::vector<std::vector<Element>> buffers;
    for (unsigned t = 0; t < threads; ++t) buffers.emplace_back(room_per_block);

    auto make_and_write_every = [&](unsigned first_block) {
        std::vector<Element>& out = buffers[first_block];
        GlibcRandom own = random;
        own.skip(first_block * std::uint64_t{positions_per_block});
        for (std::uint64_t block = first_block; block < blocks; block += threads) {
            const std::uint64_t first = block * positions_per_block;
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(positions - first, positions_per_block));
            const std::size_t length = make_block(own, first, count, out.data());
            own.skip((threads - 1) * std::uint64_t{positions_per_block});
            for (std::uint64_t turn = next_to_write.load(); turn != block; turn = next_to_write.load()) {
                if (turn == stopped) return;
                next_to_write.wait(turn);
            }
            const bool written = file.write(out.data(), length * sizeof(Element));
            next_to_write.store(written ? block + 1 : stopped);
            next_to_write.notify_all();
            if (!written) return;
        }
    };

    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(make_and_write_every, t);
}

}  // namespace kit
