/*
 * Numbers the ranks row by row over a two-dimensional grid, from which follow each process's tile,
 * its row and column communicators and the widest panel.
 */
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
    // In a 4 x 3 grid rank 7 sits at row 2, column 1.
    grid.row = rank / grid.columns;
    grid.column = rank % grid.columns;
    grid.tile_rows = block_range(n, grid.rows, grid.row);
    grid.tile_columns = block_range(n, grid.columns, grid.column);
    return grid;
}

GridLines make_grid_lines(const Grid& grid) {
    GridLines lines;
    // The key makes a process's rank in this communicator its grid column.
    MPI_Comm_split(MPI_COMM_WORLD, grid.row, grid.column, lines.row.receive());
    MPI_Comm_split(MPI_COMM_WORLD, grid.column, grid.row, lines.column.receive());
    return lines;
}

int widest_panel(int n, const Grid& grid) {
    int widest = 0;
    for (const auto& panel : panels(n, grid.rows, grid.columns, int32_panel_depth)) {
        widest = std::max(widest, panel.width);
    }
    return widest;
}

}  // namespace tilecalc
