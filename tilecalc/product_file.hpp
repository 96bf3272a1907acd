// C, written whole or not at all. The processes write the product into a
// fresh scratch file beside C's final target, which the first process makes
// and reserves room for before the multiply; once every process has written
// its tile and closed the file, the first process renames it over C. Until
// then C is as it was; a run that fails or is interrupted by SIGINT or
// SIGTERM removes the scratch file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
    // it the length of the product; every process opens it. Returns this
    // process's problem, or empty.
    std::string prepare(IoPath path, const kit::RunNames& names, int rank);

    // This process's tile of C (rows x columns of the grid's tile, row-major)
    // into the scratch file. Collective on the collective path.
    std::string write_tile(const Grid& grid, const std::int32_t* tile);

    // Closes the scratch file; collective on the collective path.
    std::string close();

    // Rank 0 only, once every process has closed the file: renames it over C.
    std::string commit();

private:
    IoPath path_ = IoPath::local;
    std::string name_;
    int n_ = 0;
    std::optional<kit::ReplacementFile> replacement_;  // rank 0's
    kit::OutputFile own_file_;                         // the others', on the local path
    kit::OutputFile* file_ = nullptr;                  // where this process writes on the local path
    kit::MpiFile mpi_file_;                            // every process's, on the collective path
    kit::RemovalOnInterrupt removal_;                  // the others' guard of the scratch file
};

}  // namespace tilecalc
