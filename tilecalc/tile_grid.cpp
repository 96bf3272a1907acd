/*
 * Splits a length into near-equal ranges, finds the range holding an index, and cuts the depth
 * into panels that each have one owner in either split.
 */
#include "tile_grid.hpp"

#include <algorithm>

namespace tilecalc {

Range block_range(int n, int parts, int index) {
    const int base = n / parts;
    const int longer = n % parts;
    return {index * base + std::min(index, longer), base + (index < longer ? 1 : 0)};
}

int block_owner(int n, int parts, int k) {
    const int base = n / parts;
    const int longer = n % parts;
    // The first `longer` ranges hold base + 1 each.
    if (k < longer * (base + 1)) return k / (base + 1);
    // With n < parts, base is 0, but longer is then n, so each valid k has returned above and
    // nothing divides by zero.
    return longer + (k - longer * (base + 1)) / base;
}

std::vector<Panel> panels(int n, int grid_rows, int grid_columns, int width) {
    std::vector<Panel> list;
    int k = 0;
    while (k < n) {
        const int a_owner = block_owner(n, grid_columns, k);
        const int b_owner = block_owner(n, grid_rows, k);
        const Range a_range = block_range(n, grid_columns, a_owner);
        const Range b_range = block_range(n, grid_rows, b_owner);
        // Ends at 3 and 5 with width 4 give panels [0, 3) and [3, 5). A width below 1 would never
        // advance k.
        const int end = std::min({a_range.first + a_range.count, b_range.first + b_range.count, k + width});
        list.push_back({k, end - k, a_owner, b_owner});
        k = end;
    }
    return list;
}

}  // namespace tilecalc
