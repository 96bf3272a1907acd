// The multiply: SUMMA over the grid. For each panel of the depth, the process
// column that holds those columns of A broadcasts them along every process
// row, the process row that holds those rows of B broadcasts them along every
// process column, and the processes of each host add the product of the
// panels to their tiles of C, taking blocks of the work from a shared counter.
// The broadcasts of the next panels are under way while one is multiplied.
#pragma once

#include <cstdint>
#include <functional>

#include "host_tiles.hpp"
#include "process_grid.hpp"
#include "entries.hpp"
#include "routes.hpp"

namespace matkit {

// Called after each panel with the panels done and the panels in all.
using PanelDone = std::function<void(std::int64_t done, std::int64_t panels)>;

// Every tile of C on this host += A x B, from this process's tiles of A and
// B (`tile`), which hold entries of the route's width, by the route's kernel
// for entries of all of A and B in `ranges`, the panels broadcast along
// `lines`; `panel_done`, where given, hears of each panel done. Collective
// over the run's processes.
void summa_multiply(const Grid& grid, const Tile& tile, const GridLines& lines, const void* a_tile,
                    const void* b_tile, const HostTiles& host_tiles, kernels::Route route,
                    const kernels::OperandRanges& ranges, const PanelDone& panel_done);

}  // namespace matkit
