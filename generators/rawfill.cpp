// rawfill: a binary matrix file with a random entry at every position.
#include <cstddef>
#include <cstdint>

#include "parallel_writer.hpp"
#include "random_entry.hpp"
#include "size_generator.hpp"

namespace {

const kit::GeneratorTexts rawfill_texts{
    "rawfill", "Required use: ./rawfill A n   where 'A' is matrix name, 'n' is size.",
    "Mucked up name.\n", ".bin", 4, 0};

// A random entry at each position of the block, wherever it lies.
std::size_t make_full_block(kit::GlibcRandom& draws, std::uint64_t, std::size_t count, std::int32_t* out) {
    draws.fill(out, count);
    kit::to_random_entries(out, count);
    return count;
}

void write_full_layout(kit::OutputFile& file, std::int64_t order, const kit::GlibcRandom& random) {
    const auto positions = static_cast<std::uint64_t>(order) * static_cast<std::uint64_t>(order);
    kit::write_in_parallel<std::int32_t>(file, positions, random, kit::positions_per_block, make_full_block);
}

}  // namespace

int main(int argc, char** argv) {
    kit::GeneratorRun run = kit::start_generator_run(argc, argv, rawfill_texts);
    if (run.refused()) return run.status;
    write_full_layout(run.file, run.order, kit::GlibcRandom(run.seed));
    return kit::finish_generator_run(run);
}
