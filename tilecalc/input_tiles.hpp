// Reading this process's tiles of A and B, and making sure that they are what
// the files held when the run began: a read that comes up short, or a file
// that is replaced, shortened or written while it is read, fails the run
// rather than giving a product of whatever the buffers held.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "entries.hpp"
#include "io_path.hpp"
#include "mapped_memory.hpp"
#include "routes.hpp"
#include "process_grid.hpp"
#include "run_names.hpp"

namespace tilecalc {

// What an input file was when the run looked at it first.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
};

FileIdentity identity_of(const struct stat& info);
bool same_identity(const FileIdentity& a, const FileIdentity& b);

// Why `name` cannot serve as an input matrix of order n, or empty; `identity`
// is what it is now.
std::string input_problem(const std::string& name, int n, FileIdentity& identity);

// A and B as the start checks found them.
struct InputIdentities {
    FileIdentity a;
    FileIdentity b;
};

// This process's tiles of A and B, of the same rows and columns as its tile
// of C; only this process reads them.
class Tiles {
public:
    // Maps the memory of both tiles; returns why it could not, or empty.
    std::string allocate(const Grid& grid);

    std::int32_t* a() const { return static_cast<std::int32_t*>(a_.data()); }
    std::int32_t* b() const { return static_cast<std::int32_t*>(b_.data()); }
    std::size_t ints() const { return ints_; }

    // The range of the entries of both tiles as read, in one pass each.
    kernels::EntryRange range() const;

    // Narrows both tiles in place to entries of `type`, which they all fit,
    // and gives back the memory that the wider entries took beyond them.
    void narrow(kernels::EntryType type);

private:
    MappedMemory a_;
    MappedMemory b_;
    std::size_t ints_ = 0;
};

// Reads both tiles by `path` and checks A and B against `identities`; returns
// this process's problem, or empty. Collective over all processes on the
// collective path.
std::string read_tiles(IoPath path, const kit::RunNames& names, const Grid& grid,
                       const InputIdentities& identities, Tiles& tiles);

}  // namespace tilecalc
