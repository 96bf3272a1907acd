// rawfill: a binary matrix file with a random entry at every position.
#include <algorithm>
#include <cstdint>

#include "block_writer.hpp"
#include "random_entry.hpp"
#include "size_generator.hpp"

namespace {

const kit::GeneratorTexts rawfill_texts{
    "Required use: ./rawfill A n   where 'A' is matrix name, 'n' is size.",
    "Mucked up name.\n", ".bin", "wb"};

void write_full_layout(std::FILE* file, std::int64_t order, kit::GlibcRandom& random) {
    kit::BlockWriter<std::int32_t> out(file);
    auto remaining = static_cast<std::uint64_t>(order) * static_cast<std::uint64_t>(order);
    while (remaining > 0) {
        const std::size_t count = std::min<std::uint64_t>(remaining, out.room());
        std::int32_t* values = out.block() + out.length();
        random.fill(values, count);
        kit::to_random_entries(values, count);
        out.commit(count);
        remaining -= count;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const kit::GeneratorRun run = kit::start_generator_run(argc, argv, rawfill_texts);
    if (!run.file) return run.status;
    kit::GlibcRandom random(run.seed);
    write_full_layout(run.file, run.order, random);
    return kit::finish_generator_run(run);
}
