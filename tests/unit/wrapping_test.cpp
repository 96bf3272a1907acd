/*
 * Checks that kit's 32-bit arithmetic wraps modulo 2^32 where plain int would overflow.
 */
#include "wrapping.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(Wrapping, ProductsAndSumsWrapModulo2To32) {
    EXPECT_EQ(kit::wrapping_mul(65536, 65536), 0);
    EXPECT_EQ(kit::wrapping_mul(INT_MIN, -1), INT_MIN);
    EXPECT_EQ(kit::wrapping_add(INT_MAX, 1), INT_MIN);
    EXPECT_EQ(kit::wrapping_mul(46341, 46341), static_cast<std::int32_t>(2147488281u));
    const std::int32_t a[] = {INT_MAX, INT_MAX, 3};
    const std::int32_t b[] = {2, 2, -5};
    // Each INT_MAX * 2 wraps to -2, and 3 * -5 adds -15.
    EXPECT_EQ(kit::wrapping_dot(a, b, 3), -4 - 15);
    EXPECT_EQ(kit::wrapping_dot(a, b, 0), 0);
}

}  // namespace
