/*
 * Moves tiles between memory and the matrix files with collective MPI-IO. The files are opened
 * first, then tile_view describes where this process's tile lies, and that one view serves the
 * reads of A and B and the write of C. The reading and writing helpers report only their own
 * process's outcome; the public functions turn it into one verdict shared by all.
 */
#include "tile_io.hpp"

#include <string>

#include "matrix_file.hpp"
#include "plan.hpp"

namespace tilecalc {
namespace {

MPI_Datatype file_type(const kit::Datatype& view) { return view.held() ? view.get() : MPI_INT; }

// Reads this process's tile of an input matrix, collectively; false unless
// it all arrived.
bool read_tile(MPI_File file, const kit::Datatype& view, std::vector<std::int32_t>& into) {
    if (MPI_File_set_view(file, 0, MPI_INT, file_type(view), "native", MPI_INFO_NULL) != MPI_SUCCESS) return false;
    MPI_Status status;
    const int count = static_cast<int>(into.size());
    // A process with an empty tile still makes this call with count 0, because a collective read
    // needs every process that opened the file.
    if (MPI_File_read_all(file, into.data(), count, MPI_INT, &status) != MPI_SUCCESS) return false;
    int moved = 0;
    MPI_Get_count(&status, MPI_INT, &moved);
    // A read that meets the end of the file can succeed with fewer ints, so success alone does not
    // prove the tile is full.
    return moved == count;
}

// Gives C exactly the length of the product and writes this process's tile
// of it, collectively; false unless it all went out.
bool write_tile(MPI_File file, std::int64_t file_bytes, const kit::Datatype& view, const std::int32_t* from,
                std::size_t ints) {
    // C was opened without truncation, so this is what cuts off the tail of a longer, older file.
    if (MPI_File_set_size(file, file_bytes) != MPI_SUCCESS) return false;
    if (MPI_File_set_view(file, 0, MPI_INT, file_type(view), "native", MPI_INFO_NULL) != MPI_SUCCESS) return false;
    MPI_Status status;
    const int count = static_cast<int>(ints);
    if (MPI_File_write_all(file, from, count, MPI_INT, &status) != MPI_SUCCESS) return false;
    int moved = 0;
    MPI_Get_count(&status, MPI_INT, &moved);
    return moved == count;
}

}  // namespace

bool opened_everywhere(Files& files, const kit::RunNames& names) {
    return kit::open_everywhere(program, files.a, names.a, MPI_MODE_RDONLY) &&
           kit::open_everywhere(program, files.b, names.b, MPI_MODE_RDONLY) &&
           kit::open_everywhere(program, files.c, names.c, MPI_MODE_WRONLY | MPI_MODE_CREATE);
}

kit::Datatype tile_view(int n, const Grid& grid) {
    if (grid.tile_rows.count == 0 || grid.tile_columns.count == 0) return {};
    const int sizes[2] = {n, n};
    const int subsizes[2] = {grid.tile_rows.count, grid.tile_columns.count};
    // With n = 10, rows 5 to 9 and columns 0 to 4, the view selects ints 50-54, 60-64 and so on to
    // 90-94, which lie back to back in memory.
    const int starts[2] = {grid.tile_rows.first, grid.tile_columns.first};
    MPI_Datatype type;
    MPI_Type_create_subarray(2, sizes, subsizes, starts, MPI_ORDER_C, MPI_INT, &type);
    return kit::committed(type);
}

bool tiles_read_everywhere(Files& files, const kit::RunNames& names, const kit::Datatype& view, Tiles& tiles,
                           int rank) {
    const bool read = read_tile(files.a.get(), view, tiles.a) && read_tile(files.b.get(), view, tiles.b);
    return kit::all_ok_lowest_failing_rank_reports(
        program,
        read ? std::string() : kit::seen_on_process(rank, names.a + " or " + names.b + ": a tile could not be read"));
}

bool product_written_everywhere(Files& files, const kit::RunNames& names, const kit::Datatype& view,
                                const std::int32_t* tile, std::size_t ints, int rank) {
    // ints must equal the tile's rows times columns: the view repeats after n * n ints, so a
    // larger count would write past the matrix.
    const bool written = write_tile(files.c.get(), kit::matrix_bytes(names.n), view, tile, ints);
    return kit::all_ok_lowest_failing_rank_reports(
        program,
        written ? std::string()
                : kit::seen_on_process(rank, names.c + ": a tile could not be written; it does not hold the product"));
}

}  // namespace tilecalc
