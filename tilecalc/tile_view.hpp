// A process's tile as MPI-IO sees it in a matrix file: a subarray of the
// n x n ints, or, for an empty tile (fewer rows or columns than the grid), no
// type at all, where plain ints are viewed and none moves, since a subarray
// cannot be empty.
#pragma once

#include "mpi_handle.hpp"
#include "process_grid.hpp"

namespace tilecalc {

kit::Datatype tile_view(int n, const Grid& grid);

// The file type to set for a view made by tile_view.
inline MPI_Datatype file_type(const kit::Datatype& view) { return view.held() ? view.get() : MPI_INT; }

}  // namespace tilecalc
