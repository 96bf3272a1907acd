/*
 * Picks the grid of least panel traffic, gives each rank its blocks of A, B and C, and splits the
 * communicator into the grid's rows and columns.
 */
#include "process_grid.hpp"

namespace matkit {

Tile Grid::tile_of(int rank) const {
    Tile tile;
    tile.row = rank / columns;
    tile.column = rank % columns;
    tile.rows = block_range(shape.m, rows, tile.row);
    tile.columns = block_range(shape.n, columns, tile.column);
    // The depth is cut by grid columns for A but by grid rows for B, so the two cuts differ unless
    // the grid is square.
    tile.a_depth = block_range(shape.k, columns, tile.column);
    tile.b_depth = block_range(shape.k, rows, tile.row);
    return tile;
}

Grid make_grid(const Shape& shape, int processes) {
    // m / rows + n / columns is (m columns + n rows) / processes.
    const auto cost = [&](int rows) {
        const int columns = processes / rows;
        return static_cast<__int128>(shape.m) * columns + static_cast<__int128>(shape.n) * rows;
    };
    int best = processes;
    for (int rows = processes; rows >= 1; --rows) {
        if (processes % rows != 0) continue;
        const int columns = processes / rows;
        const int best_columns = processes / best;
        // Less cost first; in a tie the squarer grid, then more rows.
        const auto spread = [](int a, int b) { return a > b ? a - b : b - a; };
        // With m = n = 100 on 12 processes, 4 x 3 and 3 x 4 both cost 700 with spread 1; strict
        // comparisons keep 4, met first because rows count down.
        if (cost(rows) < cost(best) ||
            (cost(rows) == cost(best) && spread(rows, columns) < spread(best, best_columns))) {
            best = rows;
        }
    }
    return {shape, best, processes / best};
}

GridLines make_grid_lines(MPI_Comm comm, const Tile& tile) {
    GridLines lines;
    // The key makes a process's rank in its row communicator its grid column, and the next split
    // the reverse.
    MPI_Comm_split(comm, tile.row, tile.column, lines.row.receive());
    MPI_Comm_split(comm, tile.column, tile.row, lines.column.receive());
    return lines;
}

}  // namespace matkit
