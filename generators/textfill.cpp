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

// Entries lie from -10 to 10, so the texts of every pair of entries ("%d %d ",
// at most 8 bytes) are made once and copied, which costs far less than a
// printf call per value.
class EntryTexts {
public:
    EntryTexts() {
        for (int first = -10; first <= 10; ++first) {
            for (int second = -10; second <= 10; ++second) {
                char text[16] = {};
                const int length = std::snprintf(text, sizeof text, "%d %d ", first, second);
                const std::size_t pair = pair_index(first, second);
                std::memcpy(&pair_texts_[pair], text, 8);
                pair_lengths_[pair] = static_cast<std::size_t>(length);
                if (second == 0) single_lengths_[first + 10] = static_cast<std::size_t>(length) - 2;
            }
        }
    }

    // Writes the texts of `count` entries at `destination`, which has room
    // for 4 bytes per entry, and returns their length.
    std::size_t copy(const std::int32_t* entries, std::size_t count, char* destination) const {
        std::size_t length = 0;
        std::size_t i = 0;
        for (; i + 1 < count; i += 2) {
            const std::size_t pair = pair_index(entries[i], entries[i + 1]);
            std::memcpy(destination + length, &pair_texts_[pair], 8);  // all 8 bytes; only the text counts
            length += pair_lengths_[pair];
        }
        if (i < count) {
            // A lone last entry: the pair with 0 starts with its text.
            std::memcpy(destination + length, &pair_texts_[pair_index(entries[i], 0)], 4);
            length += single_lengths_[entries[i] + 10];
        }
        return length;
    }

private:
    static std::size_t pair_index(std::int32_t first, std::int32_t second) {
        return static_cast<std::size_t>((first + 10) * 21 + (second + 10));
    }

    std::array<std::uint64_t, 21 * 21> pair_texts_{};
    std::array<std::size_t, 21 * 21> pair_lengths_{};
    std::array<std::size_t, 21> single_lengths_{};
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
            out.commit(texts.copy(entries.data(), count, out.block() + out.length()));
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
