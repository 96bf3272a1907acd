/*
 * Builds the committed MPI type that selects one process's tile from a row-major n x n file, or an
 * empty handle when the tile has no entries.
 */
#include "tile_view.hpp"

namespace tilecalc {

kit::Datatype tile_view(int n, const Grid& grid) {
    if (grid.tile_rows.count == 0 || grid.tile_columns.count == 0) return {};
    const int sizes[2] = {n, n};
    const int subsizes[2] = {grid.tile_rows.count, grid.tile_columns.count};
    const int starts[2] = {grid.tile_rows.first, grid.tile_columns.first};
    MPI_Datatype type;
    MPI_Type_create_subarray(2, sizes, subsizes, starts, MPI_ORDER_C, MPI_INT, &type);
    return kit::committed(type);
}

}  // namespace tilecalc
