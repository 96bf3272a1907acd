// How tilecalc splits rows, columns and the depth of the product.
#include "tile_grid.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every panel of the depth, in order.
std::vector<matkit::Panel> panels_of(std::int64_t k, int rows, int columns, std::int64_t width) {
    std::vector<matkit::Panel> list;
    // Each panel starts where the one before it ends. The step runs after the body, so list.back()
    // always has a panel to read, and a depth of 0 gives an empty list. The loop ends only if
    // every width is at least 1.
    for (std::int64_t first = 0; first < k; first += list.back().width) {
        list.push_back(matkit::panel_at(first, k, rows, columns, width));
    }
    return list;
}

using matkit::block_owner;
using matkit::block_range;

TEST(BlockRange, NearEqualRangesCoverEveryIndexOnce) {
    for (int n : {1, 2, 3, 7, 64, 100, 257, 1000}) {
        for (int parts : {1, 2, 3, 4, 5, 7, 12}) {
            int next = 0;
            for (int index = 0; index < parts; ++index) {
                const auto range = block_range(n, parts, index);
                EXPECT_EQ(range.first, next);
                EXPECT_TRUE(range.count == n / parts || range.count == n / parts + 1);
                for (int k = range.first; k < range.first + range.count; ++k) {
                    // block_owner has to undo block_range: each index leads back to the range that
                    // holds it.
                    ASSERT_EQ(block_owner(n, parts, k), index) << n << " " << parts << " " << k;
                }
                next += range.count;
            }
            EXPECT_EQ(next, n);
        }
    }
}

// 10 over 4 leaves a remainder of 2, so the first two ranges hold 3 and the others 2, starting at
// 0, 3, 6 and 8.
TEST(BlockRange, TheFirstRangesTakeTheRemainder) {
    EXPECT_EQ(block_range(10, 4, 0).count, 3);
    EXPECT_EQ(block_range(10, 4, 1).first, 3);
    EXPECT_EQ(block_range(10, 4, 2).count, 2);
    EXPECT_EQ(block_range(10, 4, 3).first, 8);
    // Fewer rows than parts: the last parts are empty.
    EXPECT_EQ(block_range(2, 3, 2).count, 0);
    // An empty range starts at n, just past the last index, so the ranges still join up.
    EXPECT_EQ(block_range(2, 3, 2).first, 2);
}

TEST(Panels, CoverTheDepthWithoutCrossingAnOwner) {
    for (int n : {1, 3, 7, 100, 257, 1000}) {
        for (auto [rows, columns] : {std::pair{1, 1}, {2, 1}, {3, 2}, {4, 3}, {7, 1}, {5, 1}}) {
            int next = 0;
            const auto list = panels_of(n, rows, columns, 64);
            // The count is computed without the list, so it has to agree with the number of steps
            // the walk takes.
            EXPECT_EQ(matkit::panel_count(n, rows, columns, 64), static_cast<std::int64_t>(list.size()));
            for (const auto& panel : list) {
                EXPECT_EQ(panel.first, next);
                EXPECT_GE(panel.width, 1);
                EXPECT_LE(panel.width, 64);
                // An owner's indices are contiguous, so when the first and last index of a panel
                // have the same owner, so has everything between them.
                const int last = panel.first + panel.width - 1;
                EXPECT_EQ(block_owner(n, columns, panel.first), panel.a_owner);
                EXPECT_EQ(block_owner(n, columns, last), panel.a_owner);
                EXPECT_EQ(block_owner(n, rows, panel.first), panel.b_owner);
                EXPECT_EQ(block_owner(n, rows, last), panel.b_owner);
                next += panel.width;
            }
            EXPECT_EQ(next, n);
        }
    }
}

TEST(Panels, SplitAtTheBoundariesOfBothSplits) {
    // Depth 10: A's columns split 5 | 5 over 2 process columns, B's rows
    // 4 | 3 | 3 over 3 process rows.
    const auto list = panels_of(10, 3, 2, 64);
    // The columns cut at 5 and the rows at 4 and 7, which gives the panels 0-3, 4, 5-6 and 7-9.
    // The width limit of 64 plays no part at this depth.
    EXPECT_EQ(matkit::widest_panel(10, 3, 2, 64), 4);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].width, 4);
    EXPECT_EQ(list[1].width, 1);
    EXPECT_EQ(list[2].width, 2);
    EXPECT_EQ(list[3].width, 3);
    // Index 4 is a panel of its own: it still belongs to A's first process column but already to
    // B's second process row. A's owner changes with index 5, the start of the next panel.
    EXPECT_EQ(list[1].a_owner, 0);
    EXPECT_EQ(list[1].b_owner, 1);
    EXPECT_EQ(list[2].a_owner, 1);
}

}  // namespace
