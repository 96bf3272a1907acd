// Every route of tilecalc's kernel against the plain triple loop: on this
// processor the routes it runs (the others are skipped, by name), and on any
// processor every route's own packing, loops and edges over plain-loop
// stand-ins for its instructions. The shapes leave partial register and
// cache blocks at every edge and depths that are no multiple of 2 or 4,
// inside larger matrices (so strides differ from widths); the entries take
// the edges of each route's ranges, and for the byte-pair routes the depths
// about those at which their 16-bit sums are widened.
#include "kernel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "blocked_kernel.hpp"
#include "byte_pairs.hpp"
#include "dispatch.hpp"
#include "entries.hpp"
#include "plain_ops.hpp"

namespace matkit::kernels {

// A route by its name where a test names its parameter.
void PrintTo(Route route, std::ostream* out) { *out << info(route).name; }

}  // namespace matkit::kernels

namespace {

using namespace matkit::kernels;

// C (m x n) += A (m x k) x B (k x n), each at its own stride, wrapping.
void reference_multiply_add(const std::int32_t* a, std::size_t a_stride, const std::int32_t* b, std::size_t b_stride,
                            std::int32_t* c, std::size_t c_stride, std::size_t m, std::size_t n, std::size_t k) {
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            auto sum = static_cast<std::uint32_t>(c[i * c_stride + j]);
            for (std::size_t p = 0; p < k; ++p) {
                sum +=
                    static_cast<std::uint32_t>(a[i * a_stride + p]) * static_cast<std::uint32_t>(b[p * b_stride + j]);
            }
            c[i * c_stride + j] = static_cast<std::int32_t>(sum);
        }
    }
}

TEST(ReferenceMultiplyAdd, WrapsModulo2To32) {
    // [65536 INT_MIN] x [65536; -1] = 2^32 + 2^31, which wraps to INT_MIN;
    // added to C's 1 it gives INT_MIN + 1.
    const std::int32_t a[] = {65536, INT32_MIN};
    const std::int32_t b[] = {65536, -1};
    std::int32_t c[] = {1};
    reference_multiply_add(a, 2, b, 1, c, 1, 1, 1, 2);
    EXPECT_EQ(c[0], INT32_MIN + 1);
}

// One route's product of A and B of these ranges as it runs: the real
// kernel, or the route's blocked code over plain-loop operations.
using Multiply = void (*)(Route route, OperandRanges ranges, const Product& product);

void real_multiply(Route route, OperandRanges ranges, const Product& product) {
    Kernel kernel(route, ranges);
    kernel.multiply_add(product.a, product.a_stride, product.b, product.b_stride, product.c, product.c_stride,
                        product.m, product.n, product.k);
}

template <Route route>
void emulated(const Product& product, const Workspace& workspace) {
    blocked_multiply_add<PlainOpsOf<route>, route>(product, workspace);
}

template <std::size_t... r>
constexpr std::array<MultiplyAdd, route_count> emulated_routes_of(std::index_sequence<r...>) {
    return {emulated<static_cast<Route>(r)>...};
}
constexpr auto emulated_routes = emulated_routes_of(std::make_index_sequence<route_count>());

// The blocked code over plain loops, A packed less `a_offset` and the 16-bit
// sums widened after `int16_groups` groups. The packing buffers start out
// as words that no packing writes, as the kernel's own are left unset: a
// word that the multiply reads before the packing has written it spoils
// the product.
void emulated_multiply_widened_after(Route route, std::int32_t a_offset, std::size_t int16_groups,
                                     Product product) {
    constexpr std::uint32_t unwritten = 0xa5a5a5a5u;
    std::vector<std::uint32_t> a(packed_a_words(route), unwritten), b(packed_b_words(route), unwritten),
        corrections(correction_words(route), unwritten);
    product.a_offset = a_offset;
    product.int16_groups = int16_groups;
    emulated_routes[static_cast<std::size_t>(route)](product, {a.data(), b.data(), corrections.data()});
}

// ... as the kernel does from the ranges.
void emulated_multiply(Route route, OperandRanges ranges, const Product& product) {
    emulated_multiply_widened_after(route, ranges.a.lowest, int16_sum_groups(ranges), product);
}

struct Shape {
    std::size_t m, n, k;
};

// The shapes that matter for a route's blocking.
std::vector<Shape> shapes_for(Route route) {
    const Blocking& b = info(route).blocking;
    return {
        {1, 1, 1},
        {2, 3, 7},
        {b.mr, b.nr, 1},             // one full register block, a depth of one
        {b.mr - 1, b.nr - 1, 5},     // one partial register block
        {b.mr + 1, b.nr + 1, b.kc},  // full and partial register blocks
        {7, 33, b.kc + 3},           // a second, partial cache block of depth
        {b.mc + 5, 40, 19},          // a partial block of A's rows
        {13, b.nc + 9, 11},          // a partial block of B's columns
        {3, 2, 2 * b.kc + 2},        // deep and thin
    };
}

// Where a case's entries come from.
enum class Fill { random, lowest, highest, lowest_by_highest, highest_by_lowest, extremes };

std::vector<std::int32_t> entries(std::size_t count, EntryRange range, Fill fill, bool first_operand,
                                  std::mt19937& engine) {
    std::uniform_int_distribution<std::int32_t> any(range.lowest, range.highest);
    std::bernoulli_distribution coin;
    std::vector<std::int32_t> values(count);
    for (auto& value : values) {
        switch (fill) {
            case Fill::random:
                value = any(engine);
                break;
            case Fill::lowest:
                value = range.lowest;
                break;
            case Fill::highest:
                value = range.highest;
                break;
            case Fill::lowest_by_highest:
                value = first_operand ? range.lowest : range.highest;
                break;
            case Fill::highest_by_lowest:
                value = first_operand ? range.highest : range.lowest;
                break;
            case Fill::extremes:
                value = coin(engine) ? range.lowest : range.highest;
                break;
        }
    }
    return values;
}

// A and B of the shape at an offset inside matrices `margin` wider and
// taller, filled from the ranges, narrowed to the route's entry type in
// place; C random beforehand. Whether `run` gives the triple loop's C bytes,
// margins included.
template <class Run>
bool gives_the_plain_product(Run run, Route route, Shape shape, OperandRanges ranges, Fill fill, unsigned seed) {
    constexpr std::size_t margin = 3;
    std::mt19937 engine(seed);
    const std::size_t a_stride = shape.k + margin, b_stride = shape.n + margin, c_stride = shape.n + margin;
    const auto a = entries((shape.m + margin) * a_stride, ranges.a, fill, true, engine);
    const auto b = entries((shape.k + margin) * b_stride, ranges.b, fill, false, engine);
    auto expected = entries((shape.m + margin) * c_stride, full_range, Fill::random, true, engine);
    auto c = expected;
    const std::size_t at = 1;
    reference_multiply_add(a.data() + at * a_stride + at, a_stride, b.data() + at * b_stride + at, b_stride,
                           expected.data() + at * c_stride + at, c_stride, shape.m, shape.n, shape.k);
    const EntryType type = info(route).entries;
    auto narrow_a = a, narrow_b = b;
    narrow(narrow_a.data(), narrow_a.size(), type, narrow_a.data());
    narrow(narrow_b.data(), narrow_b.size(), type, narrow_b.data());
    const std::size_t bytes = entry_bytes(type);
    const auto* a_bytes = reinterpret_cast<const unsigned char*>(narrow_a.data());
    const auto* b_bytes = reinterpret_cast<const unsigned char*>(narrow_b.data());
    run(Product{a_bytes + bytes * (at * a_stride + at), a_stride, b_bytes + bytes * (at * b_stride + at), b_stride,
                c.data() + at * c_stride + at, c_stride, shape.m, shape.n, shape.k, 0, 0});
    return c == expected;
}

std::string case_text(Route route, Shape shape, OperandRanges ranges, Fill fill) {
    return std::string(info(route).name) + ": " + std::to_string(shape.m) + " x " + std::to_string(shape.k) +
           " times " + std::to_string(shape.k) + " x " + std::to_string(shape.n) + ", A in " + range_text(ranges.a) +
           ", B in " + range_text(ranges.b) + ", fill " + std::to_string(static_cast<int>(fill));
}

void expect_exact(Multiply multiply, Route route, Shape shape, OperandRanges ranges, Fill fill, unsigned seed) {
    const auto run = [&](const Product& product) { multiply(route, ranges, product); };
    ASSERT_TRUE(gives_the_plain_product(run, route, shape, ranges, fill, seed))
        << case_text(route, shape, ranges, fill);
}

// The ranges of A and B whose edges a route's cases take, the first of them
// with every shape: both whole in the route's width, and A positive only by
// B negative only (the 8-bit routes' offset then above zero). The byte-pair
// routes take ranges at the edges of their bound instead.
std::vector<OperandRanges> ranges_for(Route route) {
    const EntryRange width = type_range(info(route).entries);
    if (info(route).product != LaneProduct::byte_pairs) {
        return {{width, width}, {{width.highest - 27, width.highest}, {width.lowest, width.lowest + 28}}};
    }
    return {
        {{-10, 10}, {-10, 10}},     // the kit's own entries: 81 groups
        {{-128, 0}, {-128, 127}},   // pairs down to -32768 itself: 1 group
        {{-128, 127}, {-64, 64}},   // A over every byte: 1 group
        {{100, 127}, {-128, 127}},  // an offset above zero: 4 groups
        {{-3, 5}, {-128, -100}},    // B negative only: 16 groups
    };
}

// Every shape with random entries of the first ranges, the shapes of one
// and a few register blocks with entries at the edges of each.
void expect_exact_everywhere(Multiply multiply, Route route) {
    const std::vector<OperandRanges> ranges = ranges_for(route);
    unsigned seed = 1;
    for (const Shape& shape : shapes_for(route)) {
        expect_exact(multiply, route, shape, ranges[0], Fill::random, seed++);
    }
    const Blocking& b = info(route).blocking;
    for (const OperandRanges& edges : ranges) {
        for (Fill fill : {Fill::random, Fill::lowest, Fill::highest, Fill::lowest_by_highest, Fill::highest_by_lowest,
                          Fill::extremes}) {
            for (Shape shape : {Shape{b.mr, b.nr, 7}, Shape{b.mr + 1, 2 * b.nr + 3, b.kc + 5}}) {
                expect_exact(multiply, route, shape, edges, fill, seed++);
            }
        }
    }
}

std::string route_test_name(const testing::TestParamInfo<Route>& param) {
    std::string name = info(param.param).name;
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
}

// The routes of rows that are wanted, in the order of the table.
std::vector<Route> routes_where(bool (*wanted)(const RouteInfo&)) {
    std::vector<Route> routes;
    for (const RouteInfo& route : route_table) {
        if (wanted(route)) routes.push_back(route.route);
    }
    return routes;
}

void skip_unless_run_here(Route route) {
    if (!runnable_routes().contains(route)) GTEST_SKIP() << info(route).name << ": not run by this processor";
}

class RouteTest : public testing::TestWithParam<Route> {};

TEST_P(RouteTest, RealKernelMatchesThePlainLoop) {
    skip_unless_run_here(GetParam());
    if (IsSkipped()) return;
    expect_exact_everywhere(real_multiply, GetParam());
}

TEST_P(RouteTest, EmulatedKernelMatchesThePlainLoop) { expect_exact_everywhere(emulated_multiply, GetParam()); }

TEST_P(RouteTest, EmptyOperandsLeaveCUnchanged) {
    const Route route = GetParam();
    for (Shape shape : {Shape{0, 4, 4}, Shape{4, 0, 4}, Shape{4, 4, 0}}) {
        expect_exact(emulated_multiply, route, shape, ranges_for(route)[0], Fill::random, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, RouteTest, testing::ValuesIn(routes_where([](const RouteInfo&) { return true; })),
                         route_test_name);

// The byte-pair routes at the depths about their widening: with every pair
// of products at the largest or the smallest that the ranges allow, the
// 16-bit sums reach their bound in exactly int16_sum_groups groups, and
// one group more would overflow them.
class BytePairRouteTest : public testing::TestWithParam<Route> {};

void expect_exact_about_the_widening(Multiply multiply, Route route) {
    const Blocking& b = info(route).blocking;
    unsigned seed = 200;
    for (const OperandRanges& ranges : ranges_for(route)) {
        const std::size_t groups = int16_sum_groups(ranges);
        for (std::size_t k : {4 * groups - 1, 4 * groups, 4 * groups + 1, 8 * groups + 4}) {
            for (Fill fill : {Fill::highest, Fill::highest_by_lowest}) {
                for (Shape shape : {Shape{b.mr, b.nr, k}, Shape{b.mr + 1, b.nr + 3, k}}) {
                    expect_exact(multiply, route, shape, ranges, fill, seed++);
                }
            }
        }
    }
}

TEST_P(BytePairRouteTest, RealKernelIsExactAboutTheWidening) {
    skip_unless_run_here(GetParam());
    if (IsSkipped()) return;
    expect_exact_about_the_widening(real_multiply, GetParam());
}

TEST_P(BytePairRouteTest, EmulatedKernelIsExactAboutTheWidening) {
    expect_exact_about_the_widening(emulated_multiply, GetParam());
}

TEST_P(BytePairRouteTest, TheStandInShowsABoundTooDeep) {
    // The stand-in saturates and wraps as the instructions do, so a bound
    // one group too deep, or pairs past 16 bits, give a wrong product here:
    // the exact products above test the bound itself.
    const Route route = GetParam();
    const Blocking& b = info(route).blocking;
    struct Case {
        OperandRanges ranges;
        std::size_t int16_groups;
        Fill fill;
    };
    const OperandRanges kit{{-10, 10}, {-10, 10}};
    const OperandRanges bytes = {type_range(EntryType::int8), type_range(EntryType::int8)};
    const Case cases[] = {
        {kit, int16_sum_groups(kit) + 1, Fill::highest},             // wraps: 82 x 400 > 32767
        {kit, int16_sum_groups(kit) + 1, Fill::highest_by_lowest},  // and below -32768
        {bytes, 1, Fill::highest_by_lowest},                         // saturates: 2 x 255 x -128
    };
    for (const Case& c : cases) {
        const Shape shape{b.mr, b.nr, 4 * c.int16_groups};
        const auto run = [&](const Product& product) {
            emulated_multiply_widened_after(route, c.ranges.a.lowest, c.int16_groups, product);
        };
        EXPECT_FALSE(gives_the_plain_product(run, route, shape, c.ranges, c.fill, 300))
            << case_text(route, shape, c.ranges, c.fill) << ", widened after " << c.int16_groups;
    }
}

TEST_P(BytePairRouteTest, RangesThatItCannotTakeAreRefusedNotLoopedOn) {
    // Bytes against B's -128 allow no group between widenings, with which
    // the kernel's loop would never get on with the depth.
    const OperandRanges bytes = {type_range(EntryType::int8), type_range(EntryType::int8)};
    EXPECT_THROW(Kernel(GetParam(), bytes), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, BytePairRouteTest,
    testing::ValuesIn(routes_where([](const RouteInfo& route) { return route.product == LaneProduct::byte_pairs; })),
    route_test_name);

TEST(Kernel, OneKernelServesManyProducts) {
    // The packing buffers are reused: a later product must not see an
    // earlier one's leftovers (the column sums of the 8-bit routes among
    // them).
    const RouteSet runnable = runnable_routes();
    for (Route route : {Route::portable, Route::avx2_16, Route::avx2_8, Route::avx512bw_8, Route::avx_vnni8,
                        Route::vnni8}) {
        if (!runnable.contains(route)) continue;
        const OperandRanges ranges = ranges_for(route)[0];
        Kernel kernel(route, ranges);
        std::mt19937 engine(7);
        for (Shape shape : {Shape{130, 300, 300}, Shape{5, 7, 3}, Shape{31, 17, 260}}) {
            auto a = entries(shape.m * shape.k, ranges.a, Fill::random, true, engine);
            auto b = entries(shape.k * shape.n, ranges.b, Fill::random, false, engine);
            std::vector<std::int32_t> fast(shape.m * shape.n), plain(shape.m * shape.n);
            reference_multiply_add(a.data(), shape.k, b.data(), shape.n, plain.data(), shape.n, shape.m, shape.n,
                                   shape.k);
            narrow(a.data(), a.size(), info(route).entries, a.data());
            narrow(b.data(), b.size(), info(route).entries, b.data());
            kernel.multiply_add(a.data(), shape.k, b.data(), shape.n, fast.data(), shape.n, shape.m, shape.n, shape.k);
            ASSERT_EQ(fast, plain) << info(route).name;
        }
    }
}

TEST(Kernel, MixedRangesTakeARouteThatTakesBoth) {
    // A within 8 bits and B full range, which takes an int32 route; A and B
    // within 8 bits whose pairs could overflow 16 bits, which takes no
    // byte-pair route: either way the product of the route chosen is exact.
    const OperandRanges cases[] = {
        {type_range(EntryType::int8), full_range},
        {type_range(EntryType::int8), type_range(EntryType::int8)},
    };
    std::mt19937 engine(11);
    const Shape shape{40, 50, 61};
    for (const OperandRanges& drawn_from : cases) {
        auto a = entries(shape.m * shape.k, drawn_from.a, Fill::extremes, true, engine);
        auto b = entries(shape.k * shape.n, drawn_from.b, Fill::extremes, false, engine);
        const OperandRanges ranges{entry_range(a.data(), a.size()), entry_range(b.data(), b.size())};
        const Route route = fastest_route(ranges, runnable_routes());
        ASSERT_TRUE(fits(ranges, info(route).entries) && info(route).product != LaneProduct::byte_pairs)
            << info(route).name;
        std::vector<std::int32_t> fast(shape.m * shape.n), plain(shape.m * shape.n);
        reference_multiply_add(a.data(), shape.k, b.data(), shape.n, plain.data(), shape.n, shape.m, shape.n,
                               shape.k);
        narrow(a.data(), a.size(), info(route).entries, a.data());
        narrow(b.data(), b.size(), info(route).entries, b.data());
        Kernel(route, ranges).multiply_add(a.data(), shape.k, b.data(), shape.n, fast.data(), shape.n, shape.m,
                                           shape.n, shape.k);
        EXPECT_EQ(fast, plain) << info(route).name;
    }
}

}  // namespace
