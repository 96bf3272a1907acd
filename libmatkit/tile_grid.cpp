/*
 * Cuts a matrix side into near-equal ranges and walks the depth in panels, each found from the
 * sizes and its start alone, so no list of panels is kept.
 */
#include "tile_grid.hpp"

#include <algorithm>

namespace matkit {

Range block_range(std::int64_t n, int parts, int index) {
    const std::int64_t base = n / parts;
    const std::int64_t longer = n % parts;
    // For n = 10 and parts = 4 the ranges start at 0, 3, 6, 8 and hold 3, 3, 2, 2.
    return {index * base + std::min<std::int64_t>(index, longer), base + (index < longer ? 1 : 0)};
}

int block_owner(std::int64_t n, int parts, std::int64_t k) {
    const std::int64_t base = n / parts;
    const std::int64_t longer = n % parts;
    // The first `longer` ranges hold base + 1 each.
    if (k < longer * (base + 1)) return static_cast<int>(k / (base + 1));
    // Never divides by zero: when n < parts, base is 0 and every k < n has returned above.
    return static_cast<int>(longer + (k - longer * (base + 1)) / base);
}

Panel panel_at(std::int64_t first, std::int64_t k, int grid_rows, int grid_columns, std::int64_t width) {
    const int a_owner = block_owner(k, grid_columns, first);
    const int b_owner = block_owner(k, grid_rows, first);
    const Range a_range = block_range(k, grid_columns, a_owner);
    const Range b_range = block_range(k, grid_rows, b_owner);
    // Both ranges hold `first`, so with width >= 1 the panel is never empty and the loops below
    // advance.
    const std::int64_t end = std::min({a_range.first + a_range.count, b_range.first + b_range.count, first + width});
    return {first, end - first, a_owner, b_owner};
}

std::int64_t panel_count(std::int64_t k, int grid_rows, int grid_columns, std::int64_t width) {
    std::int64_t count = 0;
    // Range ends cut panels short: k = 10, width 4 on a 2 x 4 grid gives 5 panels (3, 2, 1, 2, 2),
    // not 3.
    for (std::int64_t first = 0; first < k; ++count) first += panel_at(first, k, grid_rows, grid_columns, width).width;
    return count;
}

std::int64_t widest_panel(std::int64_t k, int grid_rows, int grid_columns, std::int64_t width) {
    std::int64_t widest = 0;
    for (std::int64_t first = 0; first < k;) {
        const Panel panel = panel_at(first, k, grid_rows, grid_columns, width);
        widest = std::max(widest, panel.width);
        // No panel exceeds `width`, so the walk can stop here.
        if (widest == width) break;
        first += panel.width;
    }
    return widest;
}

}  // namespace matkit
