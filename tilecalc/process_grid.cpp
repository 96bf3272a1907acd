#include "process_grid.hpp"

#include <mpi.h>

#include <algorithm>

#include "plan.hpp"

namespace tilecalc {

Grid make_grid(int n, int rank, int processes) {
    int dims[2] = {0, 0};
    MPI_Dims_create(processes, 2, dims);
    Grid grid;
    grid.rows = dims[0];
    grid.columns = dims[1];
    grid.row = rank / grid.columns;
    grid.column = rank % grid.columns;
    grid.tile_rows = block_range(n, grid.rows, grid.row);
    grid.tile_columns = block_range(n, grid.columns, grid.column);
    return grid;
}

int widest_panel(int n, const Grid& grid) {
    int widest = 0;
    for (const auto& panel : panels(n, grid.rows, grid.columns, int32_panel_depth)) {
        widest = std::max(widest, panel.width);
    }
    return widest;
}

}  // namespace tilecalc
