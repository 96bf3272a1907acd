// tilecalc's files: A, B and C opened by every process, each process's tiles
// of A and B read through a subarray view of the file, and its tile of C
// written the same way. Every step is agreed by all processes; where one
// failed, the lowest process that saw it says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mpi_kit.hpp"
#include "process_grid.hpp"
#include "run_names.hpp"

namespace tilecalc {

struct Files {
    kit::MpiFile a;
    kit::MpiFile b;
    kit::MpiFile c;
};

// C is created if need be, but keeps its contents until it is written.
bool opened_everywhere(Files& files, const kit::RunNames& names);

// This process's tile as the file's view: a subarray of the n x n matrix,
// or, for an empty tile (fewer rows or columns than the grid), no type at all,
// where plain ints are viewed and none moves, since a subarray cannot be
// empty.
kit::Datatype tile_view(int n, const Grid& grid);

// This process's tiles of A and B, of the same rows and columns as its tile
// of C; only this process reads them.
struct Tiles {
    explicit Tiles(const Grid& grid)
        : a(static_cast<std::size_t>(grid.tile_rows.count) * static_cast<std::size_t>(grid.tile_columns.count)),
          b(a.size()) {}
    std::vector<std::int32_t> a;
    std::vector<std::int32_t> b;
};

bool tiles_read_everywhere(Files& files, const kit::RunNames& names, const kit::Datatype& view, Tiles& tiles,
                           int rank);

// Gives C exactly the length of the product and writes this process's tile
// of it.
bool product_written_everywhere(Files& files, const kit::RunNames& names, const kit::Datatype& view,
                                const std::int32_t* tile, std::size_t ints, int rank);

}  // namespace tilecalc
