// How deep the byte-pair routes may sum in 16 bits: the one bound on which
// their exactness rests, from the ranges of A and B.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "entries.hpp"

namespace matkit::kernels {

// No limit: no product of the entries is other than zero.
inline constexpr std::size_t unlimited_groups = SIZE_MAX;

// The groups of the depth (four entries each) that a byte-pair route may sum
// in 16-bit lanes and stay exact, for A and B of these ranges; 0 where even
// one group may not, and the route cannot take them.
//
// Why. The 8-bit routes pack A less its lowest entry a_lo: each packed
// entry u = a - a_lo lies in 0..U with U = a_hi - a_lo, which is at most 255
// when A fits 8 bits, an unsigned byte as vpmaddubsw takes it (the product
// gets back a_lo x the column sum of B in int32). Each 16-bit half of a lane
// takes, per group, one pair sum u0 b0 + u1 b1 from vpmaddubsw, and each
// product u b lies between U min(b_lo, 0) and U max(b_hi, 0) (u is never
// negative, so the extremes are U or 0 times an extreme of B): the pair lies
// in [lowest, highest] = [2 U min(b_lo, 0), 2 U max(b_hi, 0)]. vpmaddubsw
// saturates a pair outside -32768..32767, so one group is exact exactly when
// that interval lies inside it. vpaddw then adds t pair sums, whose total
// lies in [t lowest, t highest], wrapping modulo 2^16: it is the true total,
// which vpmaddwd by ones widens exactly into int32, while t highest <= 32767
// and t lowest >= -32768. The largest such t is the bound. Depth padding
// adds products of zero, which change nothing. E.g. A and B in -10..10:
// U = 20, pairs within -400..400, 81 groups; A in -128..127 against B's -128
// gives 2 x 255 x 128 > 32768, none.
constexpr std::size_t int16_sum_groups(OperandRanges ranges) {
    if (is_empty(ranges.a) || is_empty(ranges.b)) return unlimited_groups;
    if (!fits(ranges, EntryType::int8)) return 0;
    const std::int64_t span = std::int64_t{ranges.a.highest} - ranges.a.lowest;
    const std::int64_t highest = 2 * span * std::max<std::int64_t>(ranges.b.highest, 0);
    const std::int64_t lowest = 2 * span * std::min<std::int64_t>(ranges.b.lowest, 0);
    std::size_t groups = unlimited_groups;
    if (highest > 0) groups = std::min(groups, static_cast<std::size_t>(INT16_MAX / highest));
    if (lowest < 0) groups = std::min(groups, static_cast<std::size_t>(-std::int64_t{INT16_MIN} / -lowest));
    return groups;
}

// The fewest groups between widenings at which a byte-pair route is chosen
// over the next one: each widening takes its block of sums through memory,
// and at fewer groups avx2-8 is no faster than avx2-16 (n = 2000 on one Zen 3
// core: 0.23 s against 0.12 at 1 group, even at 3, 0.137 against 0.155 at 4,
// 0.061 against 0.12 at 81). A route forced by name takes any depth it is
// exact at.
inline constexpr std::size_t fewest_chosen_groups = 4;

static_assert(int16_sum_groups({{-10, 10}, {-10, 10}}) == 81);
static_assert(int16_sum_groups({{-128, 127}, {-128, 127}}) == 0);

}  // namespace matkit::kernels
