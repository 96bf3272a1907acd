// The grid of processes over which tilecalc divides C, and this process's
// place in it.
#pragma once

#include "mpi_handle.hpp"
#include "tile_grid.hpp"

namespace tilecalc {

// Rows of C go to the grid's rows, columns to its columns. The same rows and
// columns of A and B are this process's tiles of them.
struct Grid {
    int rows = 1;
    int columns = 1;
    int row = 0;
    int column = 0;
    Range tile_rows{};
    Range tile_columns{};
};

// MPI_Dims_create's grid, as square as the count allows: 12 gives 4 x 3, a
// prime count p gives p x 1, so that every process has a tile.
Grid make_grid(int n, int rank, int processes);

// The processes of this process's row of the grid, and of its column, along
// which the panels are broadcast. Collective over all processes.
struct GridLines {
    kit::Communicator row;
    kit::Communicator column;
};
GridLines make_grid_lines(const Grid& grid);

// The widest panel of int32 entries that any process receives: panels never
// cross an owner.
int widest_panel(int n, const Grid& grid);

}  // namespace tilecalc
