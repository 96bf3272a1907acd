// The multiply: SUMMA over the grid. For each panel of the depth, the process
// column that holds those columns of A broadcasts them along every process
// row, the process row that holds those rows of B broadcasts them along every
// process column, and the processes of each host add the product of the
// panels to their tiles of C, taking blocks of the work from a shared counter.
// The broadcasts of the next panels are under way while one is multiplied.
#pragma once

#include <cstdint>
#include <vector>

#include "host_tiles.hpp"
#include "process_grid.hpp"
#include "routes.hpp"

namespace tilecalc {

// Every tile of C on this host += A x B, from this process's tiles of A and
// B, which hold entries of the route's width, by the route's kernel, the
// panels broadcast along `lines`; the
// panels done are shown when `shown` (rank 0's, in the text form).
// Collective over all processes.
void multiply(int n, const Grid& grid, const GridLines& lines, const void* a_tile, const void* b_tile,
              const HostTiles& host_tiles, kernels::Route route, bool shown);

}  // namespace tilecalc
