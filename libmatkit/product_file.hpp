// C, written whole or not at all. The processes write the product into a
// fresh scratch file beside C's final target, which the first process makes,
// heads (a .npy file's header) and reserves room for before the multiply;
// once every writer has written its part, synced it to its disk and closed
// the file, the first process renames it over C. Until then C is as it was;
// a run that fails or is interrupted removes the scratch file.
//
// On each host whose processes share their tiles, the host's first process
// writes them all, in as few runs of bytes as they make (on a host of whole
// rows of the grid, one); where a host's processes do not share, each
// writes the rows of its own tile. Every host sees the same directory
// (shared_view.hpp), so each writes straight into the one file: a byte of C
// crosses the network once, to the filesystem. Where a single process writes
// (one host), the scratch file has no name until the commit, so that not
// even SIGKILL leaves it behind.
#pragma once

#include <mpi.h>

#include <optional>
#include <string>
#include <vector>

#include "host_tiles.hpp"
#include "interrupt.hpp"
#include "matrix_form.hpp"
#include "output_file.hpp"
#include "replacement_file.hpp"

namespace matkit {

// Why C cannot be replaced by the product: no file can be made beside it, it
// may not be written, or it is no regular file (a device, a FIFO, a socket).
// Empty when it can; nothing is changed by looking.
std::string product_target_problem(const std::string& c);

class ProductFile {
public:
    // Collective over `comm`: decides who writes on this host, and has rank 0
    // make the scratch file, which the other writers then open by its name.
    // Returns this process's problem, or empty.
    std::string prepare(MPI_Comm comm, int hosts, const HostTiles& host_tiles, const kit::MatrixFile& c);

    // This process's part of the product into the scratch file, if it writes.
    std::string write();

    // Syncs this process's writes to the disk and closes its handle of the file.
    std::string close();

    // Rank 0 only, once every process has closed the file: renames it over C.
    std::string commit();

private:
    std::string make_scratch_file(bool unnamed);
    std::string open_made_file(const std::string& name, ino_t inode);

    kit::MatrixFile c_;
    std::vector<const TileShare*> tiles_;              // what this process writes
    std::optional<kit::ReplacementFile> replacement_;  // rank 0's
    std::optional<kit::OutputFile> opened_;            // another writer's
    kit::OutputFile* file_ = nullptr;                  // where this process writes, if it does
    kit::RemovalOnInterrupt removal_;                  // another writer's guard of the scratch file
};

}  // namespace matkit
