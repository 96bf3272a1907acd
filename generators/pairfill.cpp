// pairfill: two nine-value lists, "A9.txt" from the random entry rule and
// "B9.txt" from the rule for B lists, drawn from one sequence.
#include <cstdint>
#include <cstdio>

#include "random_entry.hpp"

std::FILE* fpA = nullptr;
std::FILE* fpB = nullptr;

namespace {

constexpr int list_length = 9;

int report_open_failure() {
    std::printf("\nError: %s\n", "File open failed - call Orlo.\n");
    return 1;
}

void write_list(std::FILE* file, kit::GlibcRandom& random, std::int32_t (*rule)(std::int32_t)) {
    for (int i = 0; i < list_length; ++i) std::fprintf(file, "%5d\n", rule(random.next()));
}

}  // namespace

int main() {
    kit::GlibcRandom random(kit::seed_from_clock());

    fpA = std::fopen("A9.txt", "w");
    if (!fpA) return report_open_failure();
    write_list(fpA, random, kit::random_entry_from);
    std::fclose(fpA);

    fpB = std::fopen("B9.txt", "w");
    if (!fpB) return report_open_failure();
    write_list(fpB, random, kit::b_list_entry_from);
    return std::fclose(fpB);
}
