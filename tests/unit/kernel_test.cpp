// Every route of tilecalc's kernel against the plain triple loop: on this
// processor the routes it runs (the others are skipped, by name), and on any
// processor every route's own packing, loops and edges over plain-loop
// stand-ins for its instructions. The shapes leave partial register and
// cache blocks at every edge and depths that are no multiple of 2 or 4,
// inside larger matrices (so strides differ from widths); the entries take
// the edges of each route's range.
#include "kernel.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "blocked_kernel.hpp"
#include "dispatch.hpp"
#include "entries.hpp"
#include "plain_ops.hpp"

namespace tilecalc::kernels {

// A route by its name where a test names its parameter.
void PrintTo(Route route, std::ostream* out) { *out << info(route).name; }

}  // namespace tilecalc::kernels

namespace {

using namespace tilecalc::kernels;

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

// One route's product as it runs: the real kernel, or the route's blocked
// code over plain-loop operations.
using Multiply = void (*)(Route route, const Product& product);

void real_multiply(Route route, const Product& product) {
    Kernel kernel(route);
    kernel.multiply_add(product.a, product.a_stride, product.b, product.b_stride, product.c, product.c_stride,
                        product.m, product.n, product.k);
}

template <Route route>
void emulated(const Product& product, const Workspace& workspace) {
    blocked_multiply_add<PlainOpsOf<route>, route>(product, workspace);
}

constexpr void (*emulated_routes[route_count])(const Product&, const Workspace&) = {
    emulated<Route::portable>,   emulated<Route::avx2>,      emulated<Route::avx2_16>, emulated<Route::avx512>,
    emulated<Route::avx_vnni16>, emulated<Route::avx_vnni8>, emulated<Route::vnni16>,  emulated<Route::vnni8>,
};

void emulated_multiply(Route route, const Product& product) {
    std::vector<std::uint32_t> a(packed_a_words(route)), b(packed_b_words(route)), corrections(correction_words(route));
    emulated_routes[static_cast<std::size_t>(route)](product, {a.data(), b.data(), corrections.data()});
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
enum class Fill { random, lowest, lowest_by_highest, highest_by_lowest, extremes };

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
// taller, filled from `a_range` and `b_range`, narrowed to the route's entry
// type in place; C random beforehand. The route's product must give the
// triple loop's C bytes, margins included.
void expect_exact(Multiply multiply, Route route, Shape shape, EntryRange a_range, EntryRange b_range, Fill fill,
                  unsigned seed) {
    constexpr std::size_t margin = 3;
    std::mt19937 engine(seed);
    const std::size_t a_stride = shape.k + margin, b_stride = shape.n + margin, c_stride = shape.n + margin;
    const auto a = entries((shape.m + margin) * a_stride, a_range, fill, true, engine);
    const auto b = entries((shape.k + margin) * b_stride, b_range, fill, false, engine);
    auto expected = entries((shape.m + margin) * c_stride, type_range(EntryType::int32), Fill::random, true, engine);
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
    multiply(route, {a_bytes + bytes * (at * a_stride + at), a_stride, b_bytes + bytes * (at * b_stride + at), b_stride,
                     c.data() + at * c_stride + at, c_stride, shape.m, shape.n, shape.k});
    ASSERT_EQ(c, expected) << info(route).name << ": " << shape.m << " x " << shape.k << " times " << shape.k << " x "
                           << shape.n << ", fill " << static_cast<int>(fill);
}

// Every shape with random entries of the route's range, and the shapes of
// one and a few register blocks with entries at its edges.
void expect_exact_everywhere(Multiply multiply, Route route) {
    const EntryRange range = type_range(info(route).entries);
    unsigned seed = 1;
    for (const Shape& shape : shapes_for(route)) {
        expect_exact(multiply, route, shape, range, range, Fill::random, seed++);
    }
    const Blocking& b = info(route).blocking;
    for (Fill fill : {Fill::lowest, Fill::lowest_by_highest, Fill::highest_by_lowest, Fill::extremes}) {
        for (Shape shape : {Shape{b.mr, b.nr, 7}, Shape{b.mr + 1, 2 * b.nr + 3, b.kc + 5}}) {
            expect_exact(multiply, route, shape, range, range, fill, seed++);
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

class RouteTest : public testing::TestWithParam<Route> {};

TEST_P(RouteTest, RealKernelMatchesThePlainLoop) {
    const Route route = GetParam();
    if (!runnable_routes().contains(route)) GTEST_SKIP() << info(route).name << ": not run by this processor";
    expect_exact_everywhere(real_multiply, route);
}

TEST_P(RouteTest, EmulatedKernelMatchesThePlainLoop) { expect_exact_everywhere(emulated_multiply, GetParam()); }

TEST_P(RouteTest, EmptyOperandsLeaveCUnchanged) {
    const Route route = GetParam();
    for (Shape shape : {Shape{0, 4, 4}, Shape{4, 0, 4}, Shape{4, 4, 0}}) {
        const EntryRange range = type_range(info(route).entries);
        expect_exact(emulated_multiply, route, shape, range, range, Fill::random, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, RouteTest,
                         testing::Values(Route::portable, Route::avx2, Route::avx2_16, Route::avx512, Route::avx_vnni16,
                                         Route::avx_vnni8, Route::vnni16, Route::vnni8),
                         route_test_name);

TEST(Kernel, OneKernelServesManyProducts) {
    // The packing buffers are reused: a later product must not see an
    // earlier one's leftovers (the column sums of the 8-bit routes among
    // them).
    const RouteSet runnable = runnable_routes();
    for (Route route : {Route::portable, Route::avx2_16, Route::avx_vnni8, Route::vnni8}) {
        if (!runnable.contains(route)) continue;
        Kernel kernel(route);
        std::mt19937 engine(7);
        const EntryRange range = type_range(info(route).entries);
        for (Shape shape : {Shape{130, 300, 300}, Shape{5, 7, 3}, Shape{31, 17, 260}}) {
            auto a = entries(shape.m * shape.k, range, Fill::random, true, engine);
            auto b = entries(shape.k * shape.n, range, Fill::random, false, engine);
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

TEST(Kernel, MixedRangesTakeTheRouteThatFitsBoth) {
    // A within 8 bits, B full range: the chosen route must be an int32 one.
    std::mt19937 engine(11);
    const Shape shape{40, 50, 61};
    const auto a = entries(shape.m * shape.k, type_range(EntryType::int8), Fill::random, true, engine);
    const auto b = entries(shape.k * shape.n, type_range(EntryType::int32), Fill::random, false, engine);
    const EntryRange range = combined(entry_range(a.data(), a.size()), entry_range(b.data(), b.size()));
    const Route route = fastest_route(range, runnable_routes());
    ASSERT_EQ(info(route).entries, EntryType::int32);
    std::vector<std::int32_t> fast(shape.m * shape.n), plain(shape.m * shape.n);
    reference_multiply_add(a.data(), shape.k, b.data(), shape.n, plain.data(), shape.n, shape.m, shape.n, shape.k);
    Kernel(route).multiply_add(a.data(), shape.k, b.data(), shape.n, fast.data(), shape.n, shape.m, shape.n, shape.k);
    EXPECT_EQ(fast, plain);
}

}  // namespace
