// textfill: a text matrix file, each value written as by "%d " and each row
// ended by a line break.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "parallel_writer.hpp"
#include "random_entry.hpp"
#include "size_generator.hpp"

namespace {

const kit::GeneratorTexts textfill_texts{
    "textfill", "Required use: ./textfill A n   where 'A' is matrix name, 'n' is size.",
    "Unacceptible name.\n", ".txt", 2, 1};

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

// Room for the texts of a block: at most 4 bytes per entry and a line break
// per position, and the overhang of the 8-byte copies of EntryTexts.
constexpr std::size_t text_room_per_block = 5 * kit::positions_per_block + 8;

// The texts of positions first to first + count - 1, each row's last value
// followed by its line break.
std::size_t make_text_block(kit::GlibcRandom& draws, std::uint64_t first, std::size_t count, std::uint64_t n,
                            const EntryTexts& texts, char* out) {
    std::array<std::int32_t, 4096> entries;
    std::size_t length = 0;
    const std::uint64_t end = first + count;
    for (std::uint64_t p = first; p < end;) {
        const std::uint64_t row_end = (p / n + 1) * n;
        const auto run = static_cast<std::size_t>(std::min({end, row_end, p + entries.size()}) - p);
        draws.fill(entries.data(), run);
        kit::to_random_entries(entries.data(), run);
        length += texts.copy(entries.data(), run, out + length);
        p += run;
        if (p == row_end) out[length++] = '\n';
    }
    return length;
}

void write_text_layout(kit::OutputFile& file, std::int64_t order, const kit::GlibcRandom& random) {
    const EntryTexts texts;
    const auto n = static_cast<std::uint64_t>(order);
    auto make_block = [&](kit::GlibcRandom& draws, std::uint64_t first, std::size_t count, char* out) {
        return make_text_block(draws, first, count, n, texts, out);
    };
    kit::write_in_parallel<char>(file, n * n, random, text_room_per_block, make_block);
}

}  // namespace

int main(int argc, char** argv) {
    kit::GeneratorRun run = kit::start_generator_run(argc, argv, textfill_texts);
    if (run.refused()) return run.status;
    write_text_layout(run.file, run.order, kit::GlibcRandom(run.seed));
    return kit::finish_generator_run(run);
}
