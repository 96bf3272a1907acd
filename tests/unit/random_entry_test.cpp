#include "random_entry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

struct RuleCase {
    std::int32_t r;
    std::int32_t entry;
};

TEST(RandomEntryRule, BoundaryValuesOfR) {
    const RuleCase cases[] = {
        {0, -10},          {1, -9},          {966367641, -1}, {966367642, 0},
        {1181116005, 0},   {1181116006, 1},  {2147483646, 9}, {2147483647, 10},
    };
    for (const auto& c : cases) EXPECT_EQ(kit::random_entry_from(c.r), c.entry) << "r = " << c.r;
}

// The rule as the division that defines it.
std::int32_t entry_by_division(std::int32_t r) {
    const double q = r / 2147483647.0;
    const double x = 20.0 * q - 10.0;
    return static_cast<std::int32_t>(x);
}

TEST(RandomEntryRule, EqualsTheDivisionForEveryR) {
    std::int64_t differences = 0;
    for (std::int64_t r = 0; r <= 2147483647; ++r) {
        const auto value = static_cast<std::int32_t>(r);
        differences += kit::random_entry_from(value) != entry_by_division(value);
    }
    EXPECT_EQ(differences, 0);
}

TEST(RandomEntryRule, ConvertsBlocksInPlace) {
    std::int32_t values[] = {0, 966367642, 2147483647, 1};
    kit::to_random_entries(values, 4);
    EXPECT_EQ(std::vector<std::int32_t>(values, values + 4), (std::vector<std::int32_t>{-10, 0, 10, -9}));
}

TEST(BListRule, BoundaryValuesOfR) {
    const RuleCase cases[] = {
        {214748364, 0}, {214748365, 1}, {2147483646, 9}, {2147483647, 10},
    };
    for (const auto& c : cases) EXPECT_EQ(kit::b_list_entry_from(c.r), c.entry) << "r = " << c.r;
}

// The generators must write glibc's own sequence for their seed.
TEST(GlibcRandom, MatchesSrandAndRand) {
    const unsigned seeds[] = {0u, 1u, 2u, 12345u, 1766374000u, 2147483647u, 2147483648u, 4294967295u};
    for (unsigned seed : seeds) {
        std::srand(seed);
        kit::GlibcRandom random(seed);
        for (int i = 0; i < 20000; ++i) {
            ASSERT_EQ(random.next(), std::rand()) << "seed " << seed << ", draw " << i;
        }
    }
}

// A skip lands where as many draws would: short skips inside a block, skips
// across one block end and long jumps, from the start and from inside a block.
TEST(GlibcRandom, SkipLandsWhereTheDrawsWould) {
    const unsigned seed = 1766374000u;
    const std::uint64_t counts[] = {0, 1, 39, 40, 4095, 4096, 4097, 4136, 8192, 12345, 1000003};
    const std::uint64_t starts[] = {0, 1, 4000, 4096};
    for (std::uint64_t start : starts) {
        for (std::uint64_t count : counts) {
            kit::GlibcRandom skipping(seed);
            std::srand(seed);
            for (std::uint64_t i = 0; i < start; ++i) skipping.next();
            for (std::uint64_t i = 0; i < start + count; ++i) std::rand();
            skipping.skip(count);
            for (int i = 0; i < 5000; ++i) {
                ASSERT_EQ(skipping.next(), std::rand()) << "start " << start << ", skip " << count << ", draw " << i;
            }
        }
    }
}

// Beyond what rand can be drawn through here: one skip of 2^33 + 5 values
// lands where two of 2^32 and one of 5 do.
TEST(GlibcRandom, LongSkipsAddUp) {
    kit::GlibcRandom once(7), in_parts(7);
    once.skip((std::uint64_t{1} << 33) + 5);
    in_parts.skip(std::uint64_t{1} << 32);
    in_parts.skip(std::uint64_t{1} << 32);
    in_parts.skip(5);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(once.next(), in_parts.next()) << "draw " << i;
}

TEST(NonzeroRandomEntry, SkipsZerosAndTakesTheSameDraws) {
    const unsigned seed = 42;
    kit::GlibcRandom random(seed);
    std::srand(seed);
    for (int i = 0; i < 1000; ++i) {
        std::int32_t expected = 0;
        while (expected == 0) expected = kit::random_entry_from(std::rand());
        ASSERT_EQ(kit::nonzero_random_entry(random), expected);
    }
}

}  // namespace
