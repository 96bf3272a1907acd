// C, written whole or not at all. The processes write the product into a
// fresh scratch file beside C's final target, which the first process makes
// and reserves room for before the multiply; once every process has written
// its tile and closed the file, the first process renames it over C. Until
// then C is as it was; a run that fails or is interrupted by SIGINT or
// SIGTERM removes the scratch file. Where rank 0 alone writes (one host whose
// processes share their tiles), the scratch file has no name until then, so
// that not even SIGKILL leaves it behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host_tiles.hpp"
#include "interrupt.hpp"
#include "io_path.hpp"
#include "mpi_kit.hpp"
#include "output_file.hpp"
#include "process_grid.hpp"
#include "replacement_file.hpp"
#include "run_names.hpp"

namespace tilecalc {

// Why C cannot be replaced by the product: no file can be made beside it, it
// may not be written, or it is no regular file (a device, a FIFO, a socket).
// Empty when it can; nothing is changed by looking.
std::string product_target_problem(const std::string& c);

class ProductFile {
public:
    // Collective over all processes: rank 0 makes the scratch file and gives
    // it the length of the product; every process that writes opens it.
    // Returns this process's problem, or empty.
    std::string prepare(IoPath path, const HostTiles& host_tiles, const kit::RunNames& names, int rank);

    // The product into the scratch file: on the collective path every
    // process's own tile, collectively; on one host whose processes share
    // their tiles, rank 0 all of them, in long runs of whole rows, which is
    // what a file written from one process takes best; otherwise each its own.
    std::string write(const HostTiles& host_tiles, int rank);

    // Closes the scratch file; collective on the collective path.
    std::string close();

    // Rank 0 only, once every process has closed the file: renames it over C.
    std::string commit();

private:
    std::string prepare_private(const kit::RunNames& names);
    std::string write_collectively(const TileShare& tile);
    std::string write_rows(const TileShare& tile);
    std::string write_every_tile(const std::vector<TileShare>& tiles);

    IoPath path_ = IoPath::local;
    bool one_writer_ = false;  // rank 0 writes the whole product
    std::string name_;
    int n_ = 0;
    std::optional<kit::ReplacementFile> replacement_;  // rank 0's
    kit::OutputFile own_file_;                         // the others', on the local path
    kit::OutputFile* file_ = nullptr;                  // where this process writes on the local path
    kit::MpiFile mpi_file_;                            // every process's, on the collective path
    kit::RemovalOnInterrupt removal_;                  // the others' guard of the scratch file
};

}  // namespace tilecalc
