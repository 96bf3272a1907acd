// How the multiply divides its matrices among a grid of processes.
//
// Rows of C (and A) are split among the grid's rows, columns of C (and B)
// among its columns, each into near-equal ranges, the first `n % parts` one
// longer; so any shape fits any grid, and ranges may be empty when a side is
// shorter than the parts. The depth of the product (the columns of A, the
// rows of B) is split among the grid's columns for A and among its rows for
// B, and walked in panels that never cross a range boundary of either split,
// so each panel of A lies in one process column and each panel of B in one
// process row.
#pragma once

#include <cstdint>

namespace matkit {

struct Range {
    std::int64_t first;
    std::int64_t count;
};

// Range `index` of [0, n) split into `parts`.
Range block_range(std::int64_t n, int parts, int index);

// The part whose range holds k, 0 <= k < n.
int block_owner(std::int64_t n, int parts, std::int64_t k);

struct Panel {
    std::int64_t first;  // depth index of its first column of A, row of B
    std::int64_t width;  // at least 1
    int a_owner;         // the process column that holds this panel of A
    int b_owner;         // the process row that holds this panel of B
};

// The panel of depth k, at most `width` wide, that starts at `first`
// (0 <= first < k); the next one starts where it ends. A depth may have
// more panels than would be kept in a list.
Panel panel_at(std::int64_t first, std::int64_t k, int grid_rows, int grid_columns, std::int64_t width);

// How many panels the depth has.
std::int64_t panel_count(std::int64_t k, int grid_rows, int grid_columns, std::int64_t width);

// The widest panel.
std::int64_t widest_panel(std::int64_t k, int grid_rows, int grid_columns, std::int64_t width);

}  // namespace matkit
