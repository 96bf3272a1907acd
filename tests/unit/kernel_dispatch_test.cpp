// The choice of tilecalc's kernel route: the fastest that the processors run
// and the entries fit, MATKIT_KERNEL's forcing and its refusals; and the
// entries' range and narrowing that the choice rests on.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "dispatch.hpp"
#include "entries.hpp"

namespace {

using namespace tilecalc::kernels;

// These sets stand for kinds of processors and are handed to the choice as the runnable routes, so
// the expected results do not depend on the machine that runs the tests.
constexpr RouteSet every_route{Route::portable,   Route::avx2,      Route::avx2_16, Route::avx512,
                               Route::avx_vnni16, Route::avx_vnni8, Route::vnni16,  Route::vnni8};
constexpr RouteSet avx2_only{Route::portable, Route::avx2, Route::avx2_16};
// Here 16-bit entries go to avx2_16 although avx512 is runnable; avx512 is left for entries that
// need 32 bits.
constexpr RouteSet avx512_without_vnni{Route::portable, Route::avx2, Route::avx2_16, Route::avx512};
constexpr RouteSet avx_vnni{Route::portable, Route::avx2, Route::avx2_16, Route::avx_vnni16, Route::avx_vnni8};

TEST(Dispatch, TakesTheFastestRouteThatRunsAndFits) {
    struct Case {
        EntryRange entries;
        RouteSet runnable;
        Route expected;
    };
    // The ranges sit on and just past the limits of 8 and 16 bits: -128 to 127 still takes vnni8,
    // while -129 or 128 alone moves the choice to vnni16, and -32769 or 32768 moves it on to
    // avx512. An empty range limits nothing, so it takes the route with the narrowest entries.
    const Case cases[] = {
        {{-10, 10}, every_route, Route::vnni8},
        {{-128, 127}, every_route, Route::vnni8},
        {{-129, 0}, every_route, Route::vnni16},
        {{0, 128}, every_route, Route::vnni16},
        {{-32768, 32767}, every_route, Route::vnni16},
        {{-32769, 0}, every_route, Route::avx512},
        {{0, 32768}, every_route, Route::avx512},
        {full_range, every_route, Route::avx512},
        {EntryRange{}, every_route, Route::vnni8},  // no entries at all
        {{-10, 10}, avx_vnni, Route::avx_vnni8},
        {{-200, 10}, avx_vnni, Route::avx_vnni16},
        {{-10, 10}, avx512_without_vnni, Route::avx2_16},
        {{-10, 40000}, avx512_without_vnni, Route::avx512},
        {{-10, 10}, avx2_only, Route::avx2_16},
        {{-32768, 32767}, avx2_only, Route::avx2_16},
        {{0, 32768}, avx2_only, Route::avx2},
        {{-10, 10}, RouteSet{Route::portable}, Route::portable},
    };
    for (const Case& c : cases) {
        // Compared by name, so that a failure prints the routes in words; the message adds the
        // range and the bits of the route set.
        EXPECT_EQ(info(fastest_route(c.entries, c.runnable)).name, std::string(info(c.expected).name))
            << range_text(c.entries) << " on routes " << c.runnable.bits();
    }
}

// Goes through entry_range as well as the choice, so an outlier that the scan misses shows as a
// route too narrow for the entries.
TEST(Dispatch, OneEntryOutsideARangeTakesTheWiderRoute) {
    struct Case {
        std::int32_t outlier;
        Route expected;
    };
    // Without the outlier the entries lie in -10 to 10 and would take vnni8. So 127 and -128
    // change nothing, 128 and -129 need 16 bits, and 32768 and -32769 need 32.
    const Case cases[] = {{127, Route::vnni8},    {-128, Route::vnni8},   {128, Route::vnni16},
                          {-129, Route::vnni16},  {32767, Route::vnni16}, {-32768, Route::vnni16},
                          {32768, Route::avx512}, {-32769, Route::avx512}};
    for (const Case& c : cases) {
        // Small entries with the one outside at the front, the middle or the
        // very end of a length that leaves a tail past the vector loops.
        for (std::size_t at : {std::size_t{0}, std::size_t{500}, std::size_t{1002}}) {
            std::vector<std::int32_t> entries(1003);
            std::iota(entries.begin(), entries.end(), -500);
            // The remainder keeps the sign of the dividend, so the run from -500 to 502 becomes
            // values from -10 to 10.
            for (auto& e : entries) e %= 11;
            entries[at] = c.outlier;
            EXPECT_EQ(info(fastest_route(entry_range(entries.data(), entries.size()), every_route)).name,
                      std::string(info(c.expected).name))
                << c.outlier << " at " << at;
        }
    }
}

// With no forced name the choice is the fastest route; with one, it is that route or a text saying
// why it cannot be used. An empty problem means that the route may be used.
TEST(Dispatch, ForcedRouteOrWhyNot) {
    struct Case {
        const char* forced;
        EntryRange entries;
        RouteSet runnable;
        Route route;
        std::string problem;
    };
    // Forcing wins over speed: avx2 is taken where avx2_16 would be chosen. Each refused case
    // breaks just one condition (an unknown name, a processor without the route, or entries
    // outside its range), so the table does not settle which message comes first when two apply.
    const Case cases[] = {
        {nullptr, {-10, 10}, avx2_only, Route::avx2_16, ""},
        {"portable", {-10, 10}, every_route, Route::portable, ""},
        {"avx2", {-10, 10}, avx2_only, Route::avx2, ""},
        {"vnni16", {-32768, 32767}, every_route, Route::vnni16, ""},
        {"avx9",
         {-10, 10},
         every_route,
         Route::portable,
         "MATKIT_KERNEL=avx9 names no kernel; the kernels are portable, avx2, avx2-16, avx512, avx-vnni16, "
         "avx-vnni8, vnni16, vnni8"},
        {"vnni8",
         {-10, 10},
         avx2_only,
         Route::vnni8,
         "MATKIT_KERNEL=vnni8: this processor does not run AVX-512 VNNI (AVX512F, AVX512BW, AVX512VL and "
         "AVX512_VNNI)"},
        {"avx512", full_range, avx2_only, Route::avx512,
         "MATKIT_KERNEL=avx512: this processor does not run AVX-512 (AVX512F)"},
        {"avx-vnni8",
         {-10, 10},
         avx512_without_vnni,
         Route::avx_vnni8,
         "MATKIT_KERNEL=avx-vnni8: this processor does not run AVX-VNNI"},
        {"avx2", full_range, RouteSet{Route::portable}, Route::avx2,
         "MATKIT_KERNEL=avx2: this processor does not run AVX2"},
        {"vnni8",
         {-129, 5},
         every_route,
         Route::vnni8,
         "MATKIT_KERNEL=vnni8 takes entries in -128 to 127, and A and B hold entries in -129 to 5"},
        {"avx2-16",
         {0, 32768},
         avx2_only,
         Route::avx2_16,
         "MATKIT_KERNEL=avx2-16 takes entries in -32768 to 32767, and A and B hold entries in 0 to 32768"},
    };
    for (const Case& c : cases) {
        const RouteChoice choice = choose_route(c.entries, c.runnable, c.forced);
        EXPECT_EQ(choice.problem, c.problem) << (c.forced ? c.forced : "(not forced)");
        // The route is compared only when there is no problem; in the refused cases the route
        // column is not checked.
        if (c.problem.empty()) {
            EXPECT_EQ(info(choice.route).name, std::string(info(c.route).name));
        }
    }
}

// The number of each enumerator must be the index of its row in route_table. Reordering one
// without the other fails here, as does a name used by two rows, since the lookup can return only
// one of them. The table of emulated routes in kernel_test.cpp is indexed by the same numbers.
TEST(Dispatch, EveryRouteIsFoundByItsName) {
    for (std::size_t r = 0; r < route_count; ++r) {
        const auto route = route_named(route_table[r].name);
        ASSERT_TRUE(route.has_value()) << route_table[r].name;
        EXPECT_EQ(static_cast<std::size_t>(*route), r);
    }
    // Names match by exact case: avx2 is a route, AVX2 is not.
    EXPECT_FALSE(route_named("AVX2").has_value());
}

TEST(Dispatch, ThisProcessorRunsThePortableRoute) { EXPECT_TRUE(runnable_routes().contains(Route::portable)); }

TEST(Entries, RangeOfEveryLength) {
    for (std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1027}}) {
        std::vector<std::int32_t> entries(count, 3);
        entries[count / 2] = INT32_MIN;
        // With a count of 1 both writes hit entry 0 and INT32_MAX stays, hence the special case
        // for the lowest below. With 7, the minimum is at 3 and the maximum at 6, the last entry.
        entries[count - 1] = INT32_MAX;
        const EntryRange range = entry_range(entries.data(), count);
        EXPECT_EQ(range.lowest, count == 1 ? INT32_MAX : INT32_MIN) << count;
        EXPECT_EQ(range.highest, INT32_MAX) << count;
    }
    // No entries give a range whose lowest is above its highest; that is how an empty range is
    // told from a real one, and range_text puts it in words.
    const EntryRange none = entry_range(nullptr, 0);
    EXPECT_GT(none.lowest, none.highest);
    EXPECT_EQ(range_text(none), "no entries");
    EXPECT_EQ(range_text(combined(EntryRange{-3, 4}, EntryRange{-1, 9})), "-3 to 9");
}

// Narrows once into a separate buffer and once onto the input itself, as the kernel tests do
// before they call a route.
TEST(Entries, NarrowingKeepsEveryValueInPlaceOrNot) {
    std::vector<std::int32_t> wide(1000);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::int32_t>(i % 256) - 128;
    // The pattern would end at 103 (999 % 256 is 231, less 128); 127 puts an edge of the 8-bit
    // range in the very last place.
    wide[999] = 127;
    std::vector<std::int8_t> bytes(wide.size());
    narrow(wide.data(), wide.size(), EntryType::int8, bytes.data());
    auto in_place = wide;
    narrow(in_place.data(), in_place.size(), EntryType::int8, in_place.data());
    // After narrowing in place, value i is at byte i, where the wide one began at byte 4i; the
    // results fill the first quarter of the buffer.
    const auto* front = reinterpret_cast<const std::int8_t*>(in_place.data());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        ASSERT_EQ(bytes[i], wide[i]) << i;
        ASSERT_EQ(front[i], wide[i]) << i;
    }
    // Steps of 65 spread the 1000 values from -32768 to 32167, all within 16 bits and most of them
    // outside 8.
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::int32_t>(i * 65) - 32768;
    auto halves = wide;
    narrow(halves.data(), halves.size(), EntryType::int16, halves.data());
    const auto* front16 = reinterpret_cast<const std::int16_t*>(halves.data());
    for (std::size_t i = 0; i < wide.size(); ++i) ASSERT_EQ(front16[i], wide[i]) << i;
}

}  // namespace
