// This process's tiles of A and B: their memory, their entries as read and
// their range, and their conversion into the width of the route; and their
// reading from the files, making sure that the files are what they were
// when the run began: a read that comes up short, or a file that is replaced,
// shortened or written while it is read, fails the run rather than giving a
// product of whatever the buffers held.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "entries.hpp"
#include "mapped_memory.hpp"
#include "matrix_form.hpp"
#include "process_grid.hpp"
#include "routes.hpp"

namespace matkit {

// What an input file was when the run looked at it first.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
};

FileIdentity identity_of(const struct stat& info);
bool same_identity(const FileIdentity& a, const FileIdentity& b);

// An input matrix as the start checks found it.
struct InputFile {
    kit::MatrixFile file;
    FileIdentity identity;
};

using kernels::OperandRanges;

// This process's tiles of A (its rows of C by its block of A's columns) and
// of B (its block of B's rows by its columns of C); only this process reads
// them.
class Tiles {
public:
    // Maps the memory of both tiles for entries of `a_type` and `b_type`, in
    // their own widths; returns why it could not, or empty.
    std::string allocate(const Tile& tile, kit::ElementType a_type, kit::ElementType b_type);

    void* a() const { return a_.data(); }
    void* b() const { return b_.data(); }
    std::size_t a_entries() const { return a_entries_; }
    std::size_t b_entries() const { return b_entries_; }
    kit::ElementType a_type() const { return a_type_; }
    kit::ElementType b_type() const { return b_type_; }

    // The range of the entries of each tile, in one pass each.
    OperandRanges range() const;

    // Converts both tiles in place into entries of `type`, which they all
    // fit: a wider type takes more memory, which may not be there (returns
    // why, or empty); a narrower one gives back the memory beyond it.
    std::string convert(kernels::EntryType type);

private:
    MappedMemory a_;
    MappedMemory b_;
    std::size_t a_entries_ = 0;
    std::size_t b_entries_ = 0;
    kit::ElementType a_type_ = kit::ElementType::int32;
    kit::ElementType b_type_ = kit::ElementType::int32;
};

// Reads both tiles of `tile`, row by row with positioned reads (every host
// sees the same files, shared_view.hpp), and checks A and B against their
// identities; returns this process's problem, or empty.
std::string read_tiles(const InputFile& a, const InputFile& b, const Tile& tile, Tiles& tiles);

}  // namespace matkit
