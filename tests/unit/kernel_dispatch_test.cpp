// The choice of tilecalc's kernel route: the fastest that the processors run
// and that takes the ranges of A and B (the byte-pair routes' bound among
// that), MATKIT_KERNEL's forcing and its refusals; and the entries' range
// and narrowing that the choice rests on.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "byte_pairs.hpp"
#include "dispatch.hpp"
#include "entries.hpp"

namespace {

using namespace matkit::kernels;

// These sets stand in for processors, so the expected routes don't depend on the machine that runs
// the tests.
constexpr RouteSet every_route{Route::portable,   Route::avx2,       Route::avx2_16,   Route::avx2_8,
                               Route::avx512,     Route::avx512bw_8, Route::avx_vnni16, Route::avx_vnni8,
                               Route::vnni16,     Route::vnni8};
constexpr RouteSet avx2_only{Route::portable, Route::avx2, Route::avx2_16, Route::avx2_8};
constexpr RouteSet avx512_without_vnni{Route::portable, Route::avx2,   Route::avx2_16,
                                       Route::avx2_8,   Route::avx512, Route::avx512bw_8};
// Has VNNI but no AVX-512 route, so entries past 8 bits go to avx_vnni16 and not to vnni16.
constexpr RouteSet avx_vnni{Route::portable, Route::avx2, Route::avx2_16, Route::avx2_8, Route::avx_vnni16,
                            Route::avx_vnni8};

// Both ends of a range belong to it: kit spans 20 from lowest to highest, and bytes and halves are
// exactly what int8 and int16 hold.
constexpr EntryRange kit{-10, 10};
constexpr EntryRange bytes{-128, 127};
constexpr EntryRange halves{-32768, 32767};

std::string ranges_text(OperandRanges ranges) {
    return "A " + range_text(ranges.a) + ", B " + range_text(ranges.b);
}

// Each row gives the ranges of A and B, the routes that can run and the one route that must be
// chosen. Both operands have to fit, so a single wide one moves the whole product to a wider
// route.
TEST(Dispatch, TakesTheFastestRouteThatRunsAndTakesTheRanges) {
    struct Case {
        OperandRanges ranges;
        RouteSet runnable;
        Route expected;
    };
    // Rows come in pairs about an edge. -129 and 128 are one past 8 bits, -32769 and 32768 one
    // past 16. For the byte pairs, A in -32 to 0 by B's -128 gives pairs of 2 x 32 x 128 = 8192,
    // and 4 of them just reach 32768, so avx2_8 is taken; with -33 a pair is 8448, only 3 fit, and
    // the choice falls to avx2_16.
    const Case cases[] = {
        {{kit, kit}, every_route, Route::vnni8},
        {{bytes, bytes}, every_route, Route::vnni8},
        {{{-129, 0}, kit}, every_route, Route::vnni16},
        {{kit, {0, 128}}, every_route, Route::vnni16},
        {{halves, halves}, every_route, Route::vnni16},
        {{{-32769, 0}, kit}, every_route, Route::avx512},
        {{kit, {0, 32768}}, every_route, Route::avx512},
        {{full_range, full_range}, every_route, Route::avx512},
        {{EntryRange{}, EntryRange{}}, every_route, Route::vnni8},  // no entries at all
        {{kit, kit}, avx_vnni, Route::avx_vnni8},
        {{{-200, 10}, kit}, avx_vnni, Route::avx_vnni16},
        {{kit, kit}, avx512_without_vnni, Route::avx512bw_8},
        {{bytes, bytes}, avx512_without_vnni, Route::avx2_16},
        {{kit, {-10, 40000}}, avx512_without_vnni, Route::avx512},
        {{kit, kit}, avx2_only, Route::avx2_8},
        {{EntryRange{}, EntryRange{}}, avx2_only, Route::avx2_8},
        // The byte-pair routes where their 16-bit sums run 4 groups deep or
        // more (A less its lowest entry by B), else the next route, even
        // where they would be exact.
        {{{-32, 0}, bytes}, avx2_only, Route::avx2_8},
        {{{-33, 0}, bytes}, avx2_only, Route::avx2_16},
        {{bytes, {-16, 16}}, avx2_only, Route::avx2_8},
        {{bytes, {-17, 16}}, avx2_only, Route::avx2_16},
        {{bytes, {-16, 17}}, avx2_only, Route::avx2_16},
        {{{-128, 0}, bytes}, avx2_only, Route::avx2_16},
        {{{-128, 1}, bytes}, avx2_only, Route::avx2_16},
        {{{7, 7}, bytes}, avx2_only, Route::avx2_8},
        {{{-32, 0}, bytes}, avx512_without_vnni, Route::avx512bw_8},
        {{{-33, 0}, bytes}, avx512_without_vnni, Route::avx2_16},
        {{bytes, bytes}, avx2_only, Route::avx2_16},
        {{halves, kit}, avx2_only, Route::avx2_16},
        {{{0, 32768}, kit}, avx2_only, Route::avx2},
        {{kit, kit}, RouteSet{Route::portable}, Route::portable},
    };
    for (const Case& c : cases) {
        // Names are compared rather than enum values, so that a failure prints which routes
        // differ; the std::string makes it a comparison of text.
        EXPECT_EQ(info(fastest_route(c.ranges, c.runnable)).name, std::string(info(c.expected).name))
            << ranges_text(c.ranges) << " on routes " << c.runnable.bits();
    }
}

// A group is four entries of depth and adds one pair of products to each 16-bit sum. A is taken
// less its lowest entry, so its factor runs from 0 to its span, and the largest pair is twice that
// span times B's extreme: for kit by kit 2 x 20 x 10 = 400, and 32767 / 400 gives 81 groups.
TEST(Dispatch, TheByteGroupsSummedIn16Bits) {
    struct Case {
        OperandRanges ranges;
        // How many groups fit before the sums must be widened. 0 means that the byte-pair routes
        // can't take the ranges at all, unlimited_groups that no depth overflows.
        std::size_t groups;
    };
    // The two signs have different limits, 32767 above and 32768 below, and the smaller count
    // holds: A in -1 to 0 by all bytes allows 129 groups upwards but 32768 / 256 = 128 downwards.
    // One step of A or B can decide between 1 and 0: a span of 255 by 64 gives a pair of 32640,
    // which fits, and by 65 one of 33150, which doesn't.
    const Case cases[] = {
        {{kit, kit}, 81},             // pairs within -400..400
        {{{0, 20}, kit}, 81},         // only A's span counts
        {{kit, {0, 10}}, 81},         // 32767 / 400
        {{kit, {-10, 0}}, 81},        // 32768 / 400
        {{{-1, 0}, {127, 127}}, 129},  // 32767 / 254
        {{{-1, 0}, {-128, -128}}, 128},
        {{{-1, 0}, bytes}, 128},
        {{{-32, 0}, bytes}, 4},        // 2 x 32 x -128 = -8192
        {{{-33, 0}, bytes}, 3},
        {{{-128, 0}, bytes}, 1},       // a pair of -32768 itself, but no two
        {{{-128, 0}, {-127, 127}}, 1},
        {{{-128, 1}, bytes}, 0},
        {{bytes, {-64, 64}}, 1},
        {{bytes, {-65, 64}}, 0},
        {{bytes, bytes}, 0},
        {{{-129, 0}, {0, 0}}, 0},      // A past 8 bits
        {{bytes, {0, 128}}, 0},        // B past 8 bits
        {{{5, 5}, bytes}, unlimited_groups},  // every product of A less its lowest is zero
        {{bytes, {0, 0}}, unlimited_groups},
        {{EntryRange{}, bytes}, unlimited_groups},
    };
    for (const Case& c : cases) EXPECT_EQ(int16_sum_groups(c.ranges), c.groups) << ranges_text(c.ranges);
}

// Ties the scan of the entries to the choice of route: the range comes from entry_range, so a scan
// that skipped the outlier's place would report kit's range and choose vnni8 where a wider route
// is needed.
TEST(Dispatch, OneEntryOutsideARangeTakesTheWiderRoute) {
    struct Case {
        std::int32_t outlier;
        Route expected;
    };
    const Case cases[] = {{127, Route::vnni8},    {-128, Route::vnni8},   {128, Route::vnni16},
                          {-129, Route::vnni16},  {32767, Route::vnni16}, {-32768, Route::vnni16},
                          {32768, Route::avx512}, {-32769, Route::avx512}};
    for (const Case& c : cases) {
        // Small entries with the one outside at the front, the middle or the
        // very end of a length that leaves a tail past the vector loops, in
        // A or in B.
        for (std::size_t at : {std::size_t{0}, std::size_t{500}, std::size_t{1002}}) {
            std::vector<std::int32_t> entries(1003);
            std::iota(entries.begin(), entries.end(), -500);
            // The remainder takes the sign of the dividend, so -500 to 502 become -10 to 10, which
            // is kit's range. The outlier alone then decides the route.
            for (auto& e : entries) e %= 11;
            entries[at] = c.outlier;
            const EntryRange range = entry_range(entries.data(), entries.size());
            for (OperandRanges ranges : {OperandRanges{range, kit}, OperandRanges{kit, range}}) {
                EXPECT_EQ(info(fastest_route(ranges, every_route)).name, std::string(info(c.expected).name))
                    << c.outlier << " at " << at << ": " << ranges_text(ranges);
            }
        }
    }
}

// The forced name is passed as an argument, with null for a variable that is not set, so the test
// neither reads nor changes the environment.
TEST(Dispatch, ForcedRouteOrWhyNot) {
    struct Case {
        const char* forced;
        OperandRanges ranges;
        RouteSet runnable;
        // Checked only in rows without a problem; in a refused row it has no effect on the result.
        Route route;
        std::string problem;
    };
    // A forced route need only be exact, not worth choosing: avx2-8 is accepted with a single
    // group between widenings, where the free choice wants 4. The refusals for width quote one
    // range over both operands, so A in -129 to 5 with B in -10 to 10 reads as -129 to 10.
    const Case cases[] = {
        {nullptr, {kit, kit}, avx2_only, Route::avx2_8, ""},
        {"portable", {kit, kit}, every_route, Route::portable, ""},
        {"avx2", {kit, kit}, avx2_only, Route::avx2, ""},
        {"avx2-16", {kit, kit}, avx2_only, Route::avx2_16, ""},
        {"avx2-8", {{-128, 0}, bytes}, avx2_only, Route::avx2_8, ""},  // exact, if not chosen
        {"vnni16", {halves, halves}, every_route, Route::vnni16, ""},
        {"avx9",
         {kit, kit},
         every_route,
         Route::portable,
         "MATKIT_KERNEL=avx9 names no kernel; the kernels are portable, avx2, avx2-16, avx2-8, avx512, avx512bw-8, "
         "avx-vnni16, avx-vnni8, vnni16, vnni8"},
        {"vnni8",
         {kit, kit},
         avx2_only,
         Route::vnni8,
         "MATKIT_KERNEL=vnni8: this processor does not run AVX-512 VNNI (AVX512F, AVX512BW, AVX512VL and "
         "AVX512_VNNI)"},
        {"avx512bw-8", {kit, kit}, avx2_only, Route::avx512bw_8,
         "MATKIT_KERNEL=avx512bw-8: this processor does not run AVX-512BW (AVX512F and AVX512BW)"},
        {"avx512", {full_range, full_range}, avx2_only, Route::avx512,
         "MATKIT_KERNEL=avx512: this processor does not run AVX-512 (AVX512F)"},
        {"avx-vnni8", {kit, kit}, avx512_without_vnni, Route::avx_vnni8,
         "MATKIT_KERNEL=avx-vnni8: this processor does not run AVX-VNNI"},
        {"avx2", {full_range, full_range}, RouteSet{Route::portable}, Route::avx2,
         "MATKIT_KERNEL=avx2: this processor does not run AVX2"},
        {"vnni8", {{-129, 5}, kit}, every_route, Route::vnni8,
         "MATKIT_KERNEL=vnni8 takes entries in -128 to 127, and A and B hold entries in -129 to 10"},
        {"avx2-8", {kit, {0, 128}}, avx2_only, Route::avx2_8,
         "MATKIT_KERNEL=avx2-8 takes entries in -128 to 127, and A and B hold entries in -10 to 128"},
        {"avx2-8", {bytes, bytes}, avx2_only, Route::avx2_8,
         "MATKIT_KERNEL=avx2-8 sums pairs of products in 16 bits, which A in -128 to 127 by B in -128 to 127 can "
         "overflow"},
        {"avx512bw-8", {{-128, 1}, bytes}, avx512_without_vnni, Route::avx512bw_8,
         "MATKIT_KERNEL=avx512bw-8 sums pairs of products in 16 bits, which A in -128 to 1 by B in -128 to 127 can "
         "overflow"},
        {"avx2-16", {{0, 32768}, kit}, avx2_only, Route::avx2_16,
         "MATKIT_KERNEL=avx2-16 takes entries in -32768 to 32767, and A and B hold entries in -10 to 32768"},
    };
    for (const Case& c : cases) {
        const RouteChoice choice = choose_route(c.ranges, c.runnable, c.forced);
        // The whole message is compared, so a kernel added to or renamed in the list, or any
        // rewording, has to be carried over to the rows above.
        EXPECT_EQ(choice.problem, c.problem) << (c.forced ? c.forced : "(not forced)");
        if (c.problem.empty()) {
            EXPECT_EQ(info(choice.route).name, std::string(info(c.route).name));
        }
    }
}

TEST(Dispatch, EveryRouteIsFoundByItsName) {
    for (const RouteInfo& row : route_table) {
        const auto route = route_named(row.name);
        // Asserted, since reading an empty optional on the next line would be undefined.
        ASSERT_TRUE(route.has_value()) << row.name;
        // Also fails if two rows share a name, because a name can lead to only one of their
        // routes.
        EXPECT_EQ(*route, row.route);
    }
    // The case of the letters counts: the table's name is avx2.
    EXPECT_FALSE(route_named("AVX2").has_value());
}

// Whatever the processor, one route must be left to fall back on; the sets above all hold portable
// too.
TEST(Dispatch, ThisProcessorRunsThePortableRoute) { EXPECT_TRUE(runnable_routes().contains(Route::portable)); }

TEST(Entries, RangeOfEveryLength) {
    // One entry, fewer than a vector of eight, a whole number of vectors, and 1024 with a tail of
    // 3.
    for (std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1027}}) {
        std::vector<std::int32_t> entries(count, 3);
        entries[count / 2] = INT32_MIN;
        // Written after the lowest, and the order matters for a count of 1: both go to entry 0 and
        // the highest stays, which is why the lowest expected below differs for that length.
        entries[count - 1] = INT32_MAX;
        const EntryRange range = entry_range(entries.data(), count);
        EXPECT_EQ(range.lowest, count == 1 ? INT32_MAX : INT32_MIN) << count;
        EXPECT_EQ(range.highest, INT32_MAX) << count;
    }
    const EntryRange none = entry_range(nullptr, 0);
    // No entries give a lowest above the highest, and the pointer may then be null.
    EXPECT_GT(none.lowest, none.highest);
    EXPECT_EQ(range_text(none), "no entries");
    EXPECT_EQ(range_text(combined(EntryRange{-3, 4}, EntryRange{-1, 9})), "-3 to 9");
}

TEST(Entries, NarrowingKeepsEveryValueInPlaceOrNot) {
    std::vector<std::int32_t> wide(1000);
    // Runs through all 256 values of a byte in order, again and again.
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::int32_t>(i % 256) - 128;
    // Would be 999 % 256 - 128 = 103; 127 puts the type's highest value at the very last place.
    wide[999] = 127;
    std::vector<std::int8_t> bytes(wide.size());
    narrow(wide.data(), wide.size(), EntryType::int8, bytes.data());
    auto in_place = wide;
    // Source and destination are the same buffer. Entry i is read at byte 4i and written at byte
    // i, so the narrowing has to go from front to back: from the back it would overwrite entries
    // not yet read. wide stays untouched for the comparison.
    narrow(in_place.data(), in_place.size(), EntryType::int8, in_place.data());
    const auto* front = reinterpret_cast<const std::int8_t*>(in_place.data());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        ASSERT_EQ(bytes[i], wide[i]) << i;
        ASSERT_EQ(front[i], wide[i]) << i;
    }
    // Steps of 65 from -32768 up to 999 x 65 - 32768 = 32167, all within 16 bits and with both
    // bytes changing.
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::int32_t>(i * 65) - 32768;
    auto halves = wide;
    narrow(halves.data(), halves.size(), EntryType::int16, halves.data());
    const auto* front16 = reinterpret_cast<const std::int16_t*>(halves.data());
    for (std::size_t i = 0; i < wide.size(); ++i) ASSERT_EQ(front16[i], wide[i]) << i;
}

}  // namespace
