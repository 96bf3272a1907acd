// How tilecalc divides the order-n matrices among a grid of processes.
//
// Rows of C (and A) are split among the grid's rows, columns of C (and B)
// among its columns, each into near-equal ranges, the first n % parts one
// longer; so any n fits any grid, and ranges may be empty when n < parts.
// The depth of the product, the columns of A and the rows of B, is walked in
// panels that never cross a range boundary of either split, so each panel of
// A lies in one process column and each panel of B in one process row.
#pragma once

#include <vector>

namespace tilecalc {

struct Range {
    int first;
    int count;
};

// Range `index` of [0, n) split into `parts`.
Range block_range(int n, int parts, int index);

// The part whose range holds k, 0 <= k < n.
int block_owner(int n, int parts, int k);

struct Panel {
    int first;         // depth index of its first column of A, row of B
    int width;         // at least 1
    int a_owner;       // the process column that holds this panel of A
    int b_owner;       // the process row that holds this panel of B
};

// The panels of depth n, at most `width` wide, in ascending order.
std::vector<Panel> panels(int n, int grid_rows, int grid_columns, int width);

}  // namespace tilecalc
