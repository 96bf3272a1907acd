// eyefill: a binary diagonal matrix file with random nonzero diagonal entries.
#include <cstdint>

#include "block_writer.hpp"
#include "random_entry.hpp"
#include "size_generator.hpp"

namespace {

const kit::GeneratorTexts eyefill_texts{
    "eyefill", "Required use: ./eyefill A n   where 'A' is matrix name, 'n' is size.",
    "Mucked up name.\n", ".bin", 4, 0};

// Row by row: the zeros before the diagonal, the diagonal entry, the zeros
// after it. Only diagonal positions draw from the generator.
void write_diagonal_layout(kit::OutputFile& file, std::int64_t order, kit::GlibcRandom& random) {
    kit::BlockWriter<std::int32_t> out(file);
    const auto n = static_cast<std::uint64_t>(order);
    for (std::uint64_t row = 0; row < n && !out.failed(); ++row) {
        out.put_zeros(row);
        out.put(kit::nonzero_random_entry(random));
        out.put_zeros(n - 1 - row);
    }
}

}  // namespace

int main(int argc, char** argv) {
    kit::GeneratorRun run = kit::start_generator_run(argc, argv, eyefill_texts);
    if (run.refused()) return run.status;
    kit::GlibcRandom random(run.seed);
    write_diagonal_layout(run.file, run.order, random);
    return kit::finish_generator_run(run);
}
