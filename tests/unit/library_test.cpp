// libmatkit's product in one process through its C API and its C++ API,
// against the plain triple loop in unsigned arithmetic: every pair of entry
// types at the edges of their ranges, shapes of every kind, leading
// dimensions beyond the columns, accumulation, any count of threads, and the
// errors, after which C is as it was.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#define MATKIT_NO_MPI
#include "matkit/matkit.hpp"

namespace {

// A matrix of entries of one type, row-major, `stride` entries a row.
struct Matrix {
    matkit_type type;
    std::int64_t rows;
    std::int64_t columns;
    // At least `columns`; the entries from `columns` up to `stride` are padding, which at() does
    // not meet while j stays below `columns`.
    std::int64_t stride;
    std::vector<std::int64_t> values;  // rows x stride, the padding included
    std::vector<unsigned char> bytes;  // the same, as the type's entries

    // With a stride of 5, entry (2, 3) is values[13]. The indices are not checked.
    std::int64_t at(std::int64_t i, std::int64_t j) const { return values[static_cast<std::size_t>(i * stride + j)]; }
};

// The two 16-bit types share the last branch, so a new type of another width needs a branch of its
// own here.
std::size_t width_of(matkit_type type) {
    return type == MATKIT_INT8 || type == MATKIT_UINT8 ? 1 : type == MATKIT_INT32 ? 4 : 2;
}

// INT32 leaves the switch for the return below it, so a value that matches no case still gets a
// range and the function has no path without a result.
std::pair<std::int64_t, std::int64_t> range_of(matkit_type type) {
    switch (type) {
        case MATKIT_INT8:
            return {INT8_MIN, INT8_MAX};
        case MATKIT_UINT8:
            return {0, UINT8_MAX};
        case MATKIT_INT16:
            return {INT16_MIN, INT16_MAX};
        case MATKIT_UINT16:
            return {0, UINT16_MAX};
        case MATKIT_INT32:
            break;
    }
    return {INT32_MIN, INT32_MAX};
}

// Random entries over the type's whole range, its edges among them; or
// within [-limit, limit] of it.
Matrix random_matrix(matkit_type type, std::int64_t rows, std::int64_t columns, std::int64_t stride,
                     std::mt19937_64& random, std::int64_t limit = std::numeric_limits<std::int64_t>::max()) {
    auto [low, high] = range_of(type);
    // The default limit is the largest int64 and not the smallest, since its negation still fits.
    // A limit of 10 turns int8's range into -10 to 10, but uint8's into 0 to 10, as the type's own
    // edge wins.
    low = std::max(low, -limit);
    high = std::min(high, limit);
    Matrix matrix{type, rows, columns, stride, {}, {}};
    std::uniform_int_distribution<std::int64_t> entry(low, high);
    for (std::int64_t i = 0; i < rows * stride; ++i) matrix.values.push_back(entry(random));
    // Chance alone would seldom draw the edges of a 32-bit range, so they are planted. The first
    // entry is always part of the matrix; the last one is padding when the stride exceeds the
    // columns. rows * stride must be at least 1, and with a single entry the high edge replaces
    // the low one.
    matrix.values[0] = low;
    matrix.values.back() = high;
    const std::size_t width = width_of(type);
    matrix.bytes.resize(matrix.values.size() * width);
    for (std::size_t i = 0; i < matrix.values.size(); ++i) {
        // Entries are laid out low byte first, in two's complement. As int16, -2 becomes the word
        // 0xFFFFFFFE, of which the two low bytes FE FF are stored.
        const auto word = static_cast<std::uint32_t>(matrix.values[i]);
        for (std::size_t b = 0; b < width; ++b) matrix.bytes[i * width + b] = static_cast<unsigned char>(word >> (8 * b));
    }
    return matrix;
}

// Unsigned sums wrap modulo 2^32, where signed ones would overflow with undefined behaviour. The
// signs still come out right: -2 is 4294967294, and times 3 that wraps to 4294967290, which is -6
// as int32. The result starts as a copy of `c`, so the padding of C is expected to stay as it was.
std::vector<std::int32_t> reference(const Matrix& a, const Matrix& b, const std::vector<std::int32_t>& c,
                                    std::int64_t ldc, bool accumulate) {
    std::vector<std::int32_t> expected = c;
    for (std::int64_t i = 0; i < a.rows; ++i) {
        for (std::int64_t j = 0; j < b.columns; ++j) {
            std::uint32_t sum = accumulate ? static_cast<std::uint32_t>(c[static_cast<std::size_t>(i * ldc + j)]) : 0;
            for (std::int64_t p = 0; p < a.columns; ++p) {
                sum += static_cast<std::uint32_t>(a.at(i, p)) * static_cast<std::uint32_t>(b.at(p, j));
            }
            expected[static_cast<std::size_t>(i * ldc + j)] = static_cast<std::int32_t>(sum);
        }
    }
    return expected;
}

int multiply(const Matrix& a, const Matrix& b, std::vector<std::int32_t>& c, std::int64_t ldc, matkit_mode mode,
             int threads) {
    // The library takes the sides as m, n, k: the inner size comes third, although it is the
    // columns of A and the rows of B.
    return matkit_multiply(a.rows, b.columns, a.columns, a.type, a.bytes.data(), a.stride, b.type, b.bytes.data(),
                           b.stride, c.data(), ldc, mode, threads);
}

const matkit_type all_types[] = {MATKIT_INT8, MATKIT_UINT8, MATKIT_INT16, MATKIT_UINT16, MATKIT_INT32};

TEST(LibraryProduct, EveryPairOfTypesIsExactOverTheirWholeRanges) {
    std::mt19937_64 random(61);
    for (const matkit_type a_type : all_types) {
        for (const matkit_type b_type : all_types) {
            const Matrix a = random_matrix(a_type, 37, 45, 45, random);
            const Matrix b = random_matrix(b_type, 45, 29, 29, random);
            // C starts full of 7s, so an overwrite that added to the old entries would show. The
            // reference starts from zeros instead, which makes no difference: with 29 entries a
            // row there is no padding to carry over.
            std::vector<std::int32_t> c(37 * 29, 7);
            ASSERT_EQ(multiply(a, b, c, 29, MATKIT_OVERWRITE, 2), MATKIT_OK) << matkit_last_error();
            EXPECT_EQ(c, reference(a, b, std::vector<std::int32_t>(c.size()), 29, false))
                << "A of type " << a_type << ", B of type " << b_type;
            // A product that succeeds leaves an empty error line.
            EXPECT_STREQ(matkit_last_error(), "");
        }
    }
}

TEST(LibraryProduct, NarrowEntriesInWideTypesAreExactToo) {
    // Entries of the kit's own files, in -10 to 10, take the narrowest route.
    std::mt19937_64 random(62);
    // With entries up to 10 in size, a sum of 517 products can reach 517 * 100 = 51700, which is
    // more than 16 bits hold with a sign, so narrow entries do not mean narrow sums.
    const Matrix a = random_matrix(MATKIT_INT32, 300, 517, 517, random, 10);
    const Matrix b = random_matrix(MATKIT_INT32, 517, 260, 260, random, 10);
    std::vector<std::int32_t> c(300 * 260);
    ASSERT_EQ(multiply(a, b, c, 260, MATKIT_OVERWRITE, 0), MATKIT_OK) << matkit_last_error();
    // C is already the product here, but the reference may start from it: without accumulation or
    // padding, every entry it is given is replaced.
    EXPECT_EQ(c, reference(a, b, c, 260, false));
}

TEST(LibraryProduct, ShapesStridesAccumulationAndThreads) {
    struct Case {
        std::int64_t m, k, n;
        std::int64_t a_padding, b_padding, c_padding;
        matkit_mode mode;
        int threads;
    };
    // The rows pair extremes: single rows and columns, an inner size of 1, and more threads (64)
    // than A has rows (7). Each of the three paddings is above 0 in some row, and both modes
    // occur.
    const Case cases[] = {
        {1, 1, 1, 0, 0, 0, MATKIT_OVERWRITE, 1},      {1, 700, 1, 3, 0, 0, MATKIT_OVERWRITE, 4},
        {600, 1, 513, 0, 5, 1, MATKIT_ACCUMULATE, 3}, {7, 3, 1100, 1, 1, 9, MATKIT_OVERWRITE, 64},
        {961, 33, 17, 0, 0, 0, MATKIT_ACCUMULATE, 0}, {250, 250, 250, 2, 3, 4, MATKIT_ACCUMULATE, 2},
    };
    std::mt19937_64 random(63);
    for (const Case& t : cases) {
        const Matrix a = random_matrix(MATKIT_INT32, t.m, t.k, t.k + t.a_padding, random);
        const Matrix b = random_matrix(MATKIT_INT16, t.k, t.n, t.n + t.b_padding, random);
        const std::int64_t ldc = t.n + t.c_padding;
        std::vector<std::int32_t> c(static_cast<std::size_t>(t.m * ldc));
        // The multiplier is odd, so every position gets a different value modulo 2^32, the padding
        // included; an entry written to the wrong place or a touched gap then shows. Entry 1, for
        // example, is 2654435761 - 2^32 = -1640531535.
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::int32_t>(i * 2654435761u);
        // This must come before the call, which overwrites the old entries that accumulation adds
        // to.
        const std::vector<std::int32_t> expected = reference(a, b, c, ldc, t.mode == MATKIT_ACCUMULATE);
        ASSERT_EQ(multiply(a, b, c, ldc, t.mode, t.threads), MATKIT_OK) << matkit_last_error();
        EXPECT_EQ(c, expected) << t.m << " x " << t.k << " by " << t.k << " x " << t.n << " on " << t.threads;
    }
}

TEST(LibraryProduct, ArgumentsThatCannotBeAreRefusedAndCIsAsItWas) {
    const std::vector<std::int32_t> a(64, 1), b(64, 1);
    struct Case {
        std::int64_t m, n, k, lda, ldb, ldc;
        // The type and the mode are plain ints so that a row can hold a value that the library
        // does not know, such as type 9 or mode 2.
        int a_type;
        const void* a;
        int mode;
        int threads;
        int status;
        const char* line;
    };
    // Each row breaks one rule and keeps the other arguments valid, so the line can only be about
    // that one. For the far rows, 2^62 entries of 4 bytes are 2^64 bytes, which is 0 in 64-bit
    // arithmetic: row 1 would fall on row 0.
    const Case cases[] = {
        {0, 4, 4, 4, 4, 4, MATKIT_INT32, a.data(), 0, 1, MATKIT_BAD_ARGUMENT,
         "the shape 0 x 4 by 4 x 4 has a side outside 1 to 2147483647"},
        {4, 4, 4, 3, 4, 4, MATKIT_INT32, a.data(), 0, 1, MATKIT_BAD_ARGUMENT,
         "the rows of A are 3 entries apart, fewer than its 4 columns"},
        {4, 4, 4, 4, 4, 2, MATKIT_INT32, a.data(), 0, 1, MATKIT_BAD_ARGUMENT,
         "the rows of C are 2 entries apart, fewer than its 4 columns"},
        // Offsets of such rows would wrap around and read row 0 again.
        {4, 4, 4, std::int64_t{1} << 62, 4, 4, MATKIT_INT32, a.data(), 0, 1, MATKIT_BAD_ARGUMENT,
         "the rows of A are 4611686018427387904 entries apart, too far for its 4 rows to lie in any memory"},
        {4, 4, 4, 4, 4, 4, MATKIT_INT32, nullptr, 0, 1, MATKIT_BAD_ARGUMENT, "no memory given for A"},
        {4, 4, 4, 4, 4, 4, 9, a.data(), 0, 1, MATKIT_BAD_ARGUMENT, "A's entry type 9 is none"},
        {4, 4, 4, 4, 4, 4, MATKIT_INT32, a.data(), 2, 1, MATKIT_BAD_ARGUMENT,
         "the mode 2 is neither overwrite nor accumulate"},
        {4, 4, 4, 4, 4, 4, MATKIT_INT32, a.data(), 0, -1, MATKIT_BAD_ARGUMENT, "a count of threads below 0: -1"},
    };
    for (const Case& t : cases) {
        // C is made anew for each row, so a write in one case cannot hide in the next.
        std::vector<std::int32_t> c(64, 5);
        EXPECT_EQ(matkit_multiply(t.m, t.n, t.k, static_cast<matkit_type>(t.a_type), t.a, t.lda, MATKIT_INT32,
                                  b.data(), t.ldb, c.data(), t.ldc, static_cast<matkit_mode>(t.mode), t.threads),
                  t.status);
        EXPECT_STREQ(matkit_last_error(), t.line);
        EXPECT_EQ(c, std::vector<std::int32_t>(64, 5));
    }
}

TEST(LibraryProduct, AForcedRouteThatCannotBeFollowedIsAKernelError) {
    const std::vector<std::int32_t> a(4, 1), b(4, 1);
    std::vector<std::int32_t> c(4, 5);
    setenv("MATKIT_KERNEL", "avx9", 1);
    const int status = matkit_multiply(2, 2, 2, MATKIT_INT32, a.data(), 2, MATKIT_INT32, b.data(), 2, c.data(), 2,
                                       MATKIT_OVERWRITE, 1);
    // The variable is removed before anything is checked, so that it does not steer later products
    // in this process. The status is kept in a variable for that reason.
    unsetenv("MATKIT_KERNEL");
    EXPECT_EQ(status, MATKIT_KERNEL_ERROR);
    // Only the start of the line is compared, since a list of the kernels follows it.
    EXPECT_TRUE(std::string(matkit_last_error()).starts_with("MATKIT_KERNEL=avx9 names no kernel; the kernels are "))
        << matkit_last_error();
    EXPECT_EQ(c, std::vector<std::int32_t>(4, 5));
}

TEST(LibraryProduct, TheCppApiDeducesTheTypesAndThrowsTheLine) {
    const std::int8_t a[] = {1, -2, 3, -4};
    const std::uint16_t b[] = {65535, 1, 2, 3};
    std::int32_t c[4] = {};
    matkit::multiply(2, 2, 2, a, 2, b, 2, c, 2);
    // Row 0 of A by column 0 of B is 1 * 65535 + (-2) * 2 = 65531. It comes out wrong if B's 65535
    // is taken as a signed -1, so it also checks the deduced type.
    EXPECT_EQ(c[0], 65535 - 4);
    EXPECT_EQ(c[3], 3 * 1 - 4 * 3);
    matkit::multiply(2, 2, 2, a, 2, b, 2, c, 2, matkit::Mode::accumulate, 1);
    // The second call adds the same product to the first, so -9 becomes -18.
    EXPECT_EQ(c[3], 2 * (3 * 1 - 4 * 3));
    try {
        matkit::multiply(2, 2, 2, a, 1, b, 2, c, 2);
        // Reached only if nothing was thrown; FAIL also ends the test there.
        FAIL() << "no error";
    } catch (const matkit::Error& error) {
        EXPECT_EQ(error.status(), MATKIT_BAD_ARGUMENT);
        EXPECT_STREQ(error.what(), "the rows of A are 1 entry apart, fewer than its 2 columns");
    }
    EXPECT_EQ(matkit::version(), MATKIT_VERSION_STRING);
    EXPECT_GE(matkit::default_threads(), 1);
}

}  // namespace
