/*
 * Fills this process's tiles of A and B from the files and later changes the width of their
 * entries in place. Tiles::allocate must come first, with the types of the files, since read_tiles
 * writes through its pointers; range and convert then work on what was read. Each file's identity
 * is compared before and after its rows are read, and a mismatch or an early end of file comes
 * back as a problem.
 */
#include "input_tiles.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "entry_conversion.hpp"
#include "problem.hpp"

namespace matkit {
namespace {

std::string changed(const std::string& name) { return name + " changed while it was read"; }

// A descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Whether the file open at `fd`, and the one at `name`, still are the file
// of `expected`, unchanged.
bool unchanged(int fd, const std::string& name, const FileIdentity& expected) {
    struct stat open_file {};
    struct stat at_name {};
    // The descriptor alone would miss a file renamed over the name, as it still refers to the old
    // inode; the name alone would miss that another file had been opened.
    return fstat(fd, &open_file) == 0 && same_identity(identity_of(open_file), expected) &&
           stat(name.c_str(), &at_name) == 0 && same_identity(identity_of(at_name), expected);
}

// Reads `bytes` at `offset`; a read that ends early means that the file has
// been shortened.
std::string read_fully(int fd, const std::string& name, char* into, std::size_t bytes, off_t offset) {
    while (bytes > 0) {
        // pread may return fewer bytes than asked, so the loop moves on by what it got until
        // nothing is left.
        const ssize_t got = pread(fd, into, bytes, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return kit::system_problem(name);
        if (got == 0) return changed(name);
        into += got;
        bytes -= static_cast<std::size_t>(got);
        offset += got;
    }
    return {};
}

// The block's rows, each a contiguous run of the file, read one by one.
std::string read_local(const InputFile& input, Range rows, Range columns, void* into) {
    const kit::MatrixFile& file = input.file;
    const Descriptor fd(open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return kit::system_problem(file.path);
    if (!unchanged(fd.get(), file.path, input.identity)) return changed(file.path);
    const std::size_t width = kit::element_bytes(file.type);
    const std::size_t row_bytes = width * static_cast<std::size_t>(columns.count);
    // A tile without columns has row_bytes 0 and reads nothing, though the file's identity is
    // still checked.
    for (std::int64_t i = 0; row_bytes > 0 && i < rows.count; ++i) {
        // In a file of 10 columns, with rows.first 4 and columns.first 3, row i = 1 starts at
        // entry 5 * 10 + 3 = 53, which at width 2 is byte 106 after data_offset.
        const std::int64_t entry = (rows.first + i) * file.columns + columns.first;
        const auto offset = static_cast<off_t>(file.data_offset + entry * static_cast<std::int64_t>(width));
        char* row = static_cast<char*>(into) + static_cast<std::size_t>(i) * row_bytes;
        if (std::string problem = read_fully(fd.get(), file.path, row, row_bytes, offset); !problem.empty()) {
            return problem;
        }
    }
    // A write during the loop can leave every read complete, so only this second look, by size and
    // modification time, can show it.
    if (!unchanged(fd.get(), file.path, input.identity)) return changed(file.path);
    return {};
}

}  // namespace

FileIdentity identity_of(const struct stat& info) { return {info.st_dev, info.st_ino, info.st_size, info.st_mtim}; }

bool same_identity(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

std::string Tiles::allocate(const Tile& tile, kit::ElementType a_type, kit::ElementType b_type) {
    a_entries_ = static_cast<std::size_t>(tile.a_entries());
    b_entries_ = static_cast<std::size_t>(tile.b_entries());
    a_type_ = a_type;
    b_type_ = b_type;
    std::string problem = a_.map(kit::element_bytes(a_type) * a_entries_);
    if (problem.empty()) problem = b_.map(kit::element_bytes(b_type) * b_entries_);
    return problem;
}

OperandRanges Tiles::range() const {
    return {range_of(a_type_, a(), a_entries_), range_of(b_type_, b(), b_entries_)};
}

std::string Tiles::convert(kernels::EntryType type) {
    const std::size_t width = kernels::entry_bytes(type);
    // Both tiles grow before either is converted, so a lack of memory leaves all entries as they
    // were read.
    std::string problem = a_.grow(a_entries_ * width);
    if (problem.empty()) problem = b_.grow(b_entries_ * width);
    if (!problem.empty()) return "not enough memory for the tiles: " + problem;
    // a_type_ and b_type_ keep the types as read, so range() must be called before this, not
    // after.
    convert_in_place(a(), a_entries_, a_type_, type);
    convert_in_place(b(), b_entries_, b_type_, type);
    // The tail can go only after the conversion, which still reads wider entries from it: 1000
    // entries going from four bytes to two keep the first 2000 bytes.
    a_.release_after(a_entries_ * width);
    b_.release_after(b_entries_ * width);
    return {};
}

std::string read_tiles(const InputFile& a, const InputFile& b, const Tile& tile, Tiles& tiles) {
    std::string problem = read_local(a, tile.rows, tile.a_depth, tiles.a());
    if (problem.empty()) problem = read_local(b, tile.b_depth, tile.columns, tiles.b());
    return problem;
}

}  // namespace matkit
