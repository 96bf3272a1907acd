// The grid of processes over which the multiply divides C, and the tiles of
// each process.
#pragma once

#include <mpi.h>

#include "matrix_form.hpp"
#include "mpi_handle.hpp"
#include "tile_grid.hpp"

namespace matkit {

using kit::Shape;

// One process's place in the grid and its tiles: of C, rows block `row` and
// columns block `column`; of A, the same rows and the `column`-th block of
// the depth; of B, the `row`-th block of the depth and the same columns.
struct Tile {
    int row = 0;
    int column = 0;
    Range rows{};     // of C and A
    Range columns{};  // of C and B
    Range a_depth{};  // columns of A
    Range b_depth{};  // rows of B

    std::int64_t c_entries() const { return rows.count * columns.count; }
    std::int64_t a_entries() const { return rows.count * a_depth.count; }
    std::int64_t b_entries() const { return b_depth.count * columns.count; }
};

// The product's shape and the grid's, which every process works out alike.
struct Grid {
    Shape shape;
    int rows = 1;
    int columns = 1;

    int processes() const { return rows * columns; }
    // The tile of the process of rank `rank` (row by row through the grid).
    Tile tile_of(int rank) const;
};

// The grid for a product on `processes` processes. Each process receives,
// over the whole product, k (m / rows + n / columns) entries of panels; the
// grid is the factoring of the count that makes that least, the larger
// factor first in a tie: a square product takes MPI_Dims_create's grid, as
// square as the count allows (12 gives 4 x 3, a prime p gives p x 1), and a
// product of few rows a grid of few rows.
Grid make_grid(const Shape& shape, int processes);

// The processes of this process's row of the grid, and of its column, along
// which the panels are broadcast. Collective over `comm`.
struct GridLines {
    kit::Communicator row;
    kit::Communicator column;
};
GridLines make_grid_lines(MPI_Comm comm, const Tile& tile);

}  // namespace matkit
