// tilecalc's kernel against the plain triple loop, on shapes that leave
// partial register blocks and partial cache blocks at every edge, inside
// larger matrices (so strides differ from widths), with full-range values.
#include "tile_kernel.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using tilecalc::TileKernel;

struct Shape {
    std::size_t m, n, k;
};

std::vector<std::int32_t> random_ints(std::size_t count, std::mt19937& engine) {
    std::uniform_int_distribution<std::int32_t> full_range(INT32_MIN, INT32_MAX);
    std::vector<std::int32_t> values(count);
    for (auto& value : values) value = full_range(engine);
    return values;
}

// The fast and the plain kernel on the same operands, each m x k, k x n and
// m x n block placed at an offset inside a matrix `margin` wider and taller,
// and C holding random values beforehand: both must give the same C bytes,
// the margins included.
void expect_same_product(Shape shape, std::size_t margin, unsigned seed) {
    std::mt19937 engine(seed);
    const std::size_t a_stride = shape.k + margin, b_stride = shape.n + margin, c_stride = shape.n + margin;
    const auto a = random_ints((shape.m + margin) * a_stride, engine);
    const auto b = random_ints((shape.k + margin) * b_stride, engine);
    auto fast = random_ints((shape.m + margin) * c_stride, engine);
    auto plain = fast;
    const std::size_t at = margin / 2;
    const tilecalc::ConstBlock a_block{a.data() + at * a_stride + at, a_stride};
    const tilecalc::ConstBlock b_block{b.data() + at * b_stride + at, b_stride};
    TileKernel kernel;
    kernel.multiply_add(a_block, b_block, {fast.data() + at * c_stride + at, c_stride}, shape.m, shape.n, shape.k);
    tilecalc::reference_multiply_add(a_block, b_block, {plain.data() + at * c_stride + at, c_stride}, shape.m,
                                     shape.n, shape.k);
    ASSERT_EQ(fast, plain) << shape.m << " x " << shape.k << " times " << shape.k << " x " << shape.n
                           << ", margin " << margin;
}

TEST(TileKernel, MatchesThePlainLoopOnOddShapesAndEdgeBlocks) {
    constexpr std::size_t mr = TileKernel::micro_rows, nr = TileKernel::micro_columns;
    constexpr std::size_t mc = TileKernel::block_rows, kc = TileKernel::block_depth;
    constexpr std::size_t nc = TileKernel::block_columns;
    const Shape shapes[] = {
        {1, 1, 1},
        {2, 3, 7},
        {mr, nr, 1},              // one full register block
        {mr - 1, nr - 1, 5},      // one partial register block
        {mr + 1, nr + 1, kc},     // full and partial register blocks
        {7, 33, kc + 1},          // a second, one-deep cache block of depth
        {mc + 5, 40, 19},         // a partial block of A's rows
        {mc, 3 * nr, 2 * kc},     // blocks that divide exactly
        {13, nc + 9, 11},         // a partial block of B's columns
        {64, 100, 257},
        {1, 1000, 3},             // a row times a panel
        {1000, 1, 3},             // a column
        {3, 2, 1000},             // deep and thin
    };
    unsigned seed = 1;
    for (const Shape& shape : shapes) {
        for (std::size_t margin : {0, 3}) expect_same_product(shape, margin, seed++);
    }
}

TEST(TileKernel, EmptyOperandsLeaveCUnchanged) {
    for (Shape shape : {Shape{0, 4, 4}, Shape{4, 0, 4}, Shape{4, 4, 0}}) {
        expect_same_product(shape, 2, 100);
    }
}

TEST(TileKernel, OneKernelServesManyProducts) {
    // The packing buffers are reused: a later product must not see an
    // earlier one's leftovers.
    std::mt19937 engine(7);
    TileKernel kernel;
    for (Shape shape : {Shape{130, 300, 300}, Shape{5, 7, 3}, Shape{31, 17, 260}}) {
        const auto a = random_ints(shape.m * shape.k, engine);
        const auto b = random_ints(shape.k * shape.n, engine);
        std::vector<std::int32_t> fast(shape.m * shape.n), plain(shape.m * shape.n);
        kernel.multiply_add({a.data(), shape.k}, {b.data(), shape.n}, {fast.data(), shape.n}, shape.m, shape.n,
                            shape.k);
        tilecalc::reference_multiply_add({a.data(), shape.k}, {b.data(), shape.n}, {plain.data(), shape.n},
                                         shape.m, shape.n, shape.k);
        ASSERT_EQ(fast, plain);
    }
}

TEST(ReferenceMultiplyAdd, WrapsModulo2To32) {
    // [65536 INT_MIN] x [65536; -1] = 2^32 + 2^31, which wraps to INT_MIN;
    // added to C's 1 it gives INT_MIN + 1.
    const std::int32_t a[] = {65536, INT32_MIN};
    const std::int32_t b[] = {65536, -1};
    std::int32_t c[] = {1};
    tilecalc::reference_multiply_add({a, 2}, {b, 1}, {c, 1}, 1, 1, 2);
    EXPECT_EQ(c[0], INT32_MIN + 1);
}

}  // namespace
