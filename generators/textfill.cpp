// textfill: a text matrix file, each value written as by "%d " and each row
// ended by a line break.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "block_writer.hpp"
#include "random_entry.hpp"
#include "size_generator.hpp"

namespace {

const kit::GeneratorTexts textfill_texts{
    "Required use: ./textfill A n   where 'A' is matrix name, 'n' is size.",
    "Unacceptible name.\n", ".txt", "w"};

// Entries lie from -10 to 10, so their texts ("%d ", at most 4 bytes) are
// made once and copied, which costs far less than a printf call per value.
class EntryTexts {
public:
    EntryTexts() {
        for (int value = -10; value <= 10; ++value) {
            char text[8];
            lengths_[value + 10] = static_cast<std::size_t>(std::snprintf(text, sizeof text, "%d ", value));
            std::memcpy(&texts_[value + 10], text, 4);
        }
    }

    // Copies all four bytes and returns the length of the text itself.
    std::size_t copy(std::int32_t value, char* destination) const {
        std::memcpy(destination, &texts_[value + 10], 4);
        return lengths_[value + 10];
    }

private:
    std::array<std::uint32_t, 21> texts_{};
    std::array<std::size_t, 21> lengths_{};
};

void write_text_layout(std::FILE* file, std::int64_t order, kit::GlibcRandom& random) {
    const EntryTexts texts;
    kit::BlockWriter<char> out(file);
    std::vector<std::int32_t> entries(4096);
    const auto n = static_cast<std::uint64_t>(order);
    for (std::uint64_t row = 0; row < n; ++row) {
        for (std::uint64_t left = n; left > 0;) {
            // Room for the longest texts of a whole batch, so that the copies
            // below need no test of their own.
            if (out.room() < 4 * entries.size()) out.flush();
            const std::size_t count = std::min<std::uint64_t>(left, entries.size());
            random.fill(entries.data(), count);
            kit::to_random_entries(entries.data(), count);
            char* text = out.block() + out.length();
            std::size_t length = 0;
            for (std::size_t i = 0; i < count; ++i) length += texts.copy(entries[i], text + length);
            out.commit(length);
            left -= count;
        }
        out.put('\n');
    }
}

}  // namespace

int main(int argc, char** argv) {
    const kit::GeneratorRun run = kit::start_generator_run(argc, argv, textfill_texts);
    if (!run.file) return run.status;
    kit::GlibcRandom random(run.seed);
    write_text_layout(run.file, run.order, random);
    return kit::finish_generator_run(run);
}
