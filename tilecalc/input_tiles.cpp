/*
 * Fills a process's tiles of A and B from the files and checks that the files stayed the same
 * meanwhile. input_problem records a file's identity at the start; read_tiles later reads by
 * positioned reads or by MPI-IO and compares the files with those identities, so that a change it
 * detects becomes a problem text instead of wrong data. Tiles owns the memory: allocate comes
 * first, then the read, then range, and narrow last, since it overwrites the int32 entries that
 * range needs.
 */
#include "input_tiles.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "matrix_file.hpp"
#include "mpi_kit.hpp"
#include "problem.hpp"
#include "tile_view.hpp"

namespace tilecalc {
namespace {

std::string changed(const std::string& name) { return name + " changed while it was read"; }

// A descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor number a second time, when it may already belong to
    // another file.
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
    // Both looks are needed: if a new file is renamed over the name, the open descriptor still
    // shows the old inode, and only the stat by name reveals the replacement.
    return fstat(fd, &open_file) == 0 && same_identity(identity_of(open_file), expected) &&
           stat(name.c_str(), &at_name) == 0 && same_identity(identity_of(at_name), expected);
}

// Reads `bytes` at `offset`; a read that ends early means that the file has
// been shortened.
std::string read_fully(int fd, const std::string& name, char* into, std::size_t bytes, off_t offset) {
    // pread may return less than was asked: if 1000 of 4096 bytes arrive, the next turn asks for
    // 3096 at an offset 1000 further on. An interrupted call is repeated with nothing moved.
    while (bytes > 0) {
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

// The tile's rows, each a contiguous run of the file, read one by one.
std::string read_local(const std::string& name, int n, const Grid& grid, const FileIdentity& expected,
                       std::int32_t* into) {
    const Descriptor file(open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return kit::system_problem(name);
    if (!unchanged(file.get(), name, expected)) return changed(name);
    const auto columns = static_cast<std::size_t>(grid.tile_columns.count);
    for (int i = 0; columns > 0 && i < grid.tile_rows.count; ++i) {
        const off_t offset = kit::element_offset(n, grid.tile_rows.first + i, grid.tile_columns.first);
        // Rows lie without gaps in memory: with 5 columns, row 2 starts at int 10 and takes 20
        // bytes.
        char* row = reinterpret_cast<char*>(into + static_cast<std::size_t>(i) * columns);
        if (std::string problem = read_fully(file.get(), name, row, 4 * columns, offset); !problem.empty()) {
            return problem;
        }
    }
    // The first check covers the time since the start of the run; this one covers the reads
    // themselves, which could have mixed old and new rows.
    if (!unchanged(file.get(), name, expected)) return changed(name);
    return {};
}

// One collective read of the tile through its view of the file; the count
// that arrived shows a read that ran into the end of a shortened file.
std::string read_collective(MPI_File file, const std::string& name, const kit::Datatype& view, std::int32_t* into,
                            std::size_t ints) {
    int code = MPI_File_set_view(file, 0, MPI_INT, file_type(view), "native", MPI_INFO_NULL);
    MPI_Status status;
    const int count = static_cast<int>(ints);
    if (code == MPI_SUCCESS) code = MPI_File_read_all(file, into, count, MPI_INT, &status);
    if (code != MPI_SUCCESS) return kit::mpi_step_problem(code, name, "read");
    int moved = 0;
    MPI_Get_count(&status, MPI_INT, &moved);
    return moved == count ? "" : changed(name);
}

// Looks only at the name, as an MPI file handle offers no descriptor for fstat.
std::string still_unchanged(const std::string& name, const FileIdentity& expected) {
    struct stat at_name {};
    if (stat(name.c_str(), &at_name) != 0 || !same_identity(identity_of(at_name), expected)) return changed(name);
    return {};
}

// A process whose own opens succeeded returns empty even when another's failed, so the caller has
// to combine the results of all processes.
std::string read_both_collectively(const kit::RunNames& names, const Grid& grid, const InputIdentities& identities,
                                   Tiles& tiles) {
    kit::MpiFile a, b;
    std::string problem = kit::mpi_step_problem(a.open(names.a, MPI_MODE_RDONLY), names.a, "open");
    if (problem.empty()) problem = kit::mpi_step_problem(b.open(names.b, MPI_MODE_RDONLY), names.b, "open");
    // The reads are collective: either every process goes on to them or none.
    if (!kit::all_ok_silently(problem.empty())) return problem;
    const kit::Datatype view = tile_view(names.n, grid);
    const std::string a_problem = read_collective(a.get(), names.a, view, tiles.a(), tiles.ints());
    // B is read even if A's read failed here, because the other processes take part in this
    // collective call and would wait for this one.
    const std::string b_problem = read_collective(b.get(), names.b, view, tiles.b(), tiles.ints());
    problem = a_problem.empty() ? b_problem : a_problem;
    if (problem.empty()) problem = still_unchanged(names.a, identities.a);
    if (problem.empty()) problem = still_unchanged(names.b, identities.b);
    return problem;
}

}  // namespace

FileIdentity identity_of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// The nanoseconds count too, so that a rewrite within the same second that keeps the size can
// still show.
bool same_identity(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

std::string input_problem(const std::string& name, int n, FileIdentity& identity) {
    struct stat info {};
    if (std::string problem = kit::input_matrix_problem(name, n, &info); !problem.empty()) return problem;
    // Taken from the same stat result that the check was given rather than from a second look; on
    // a problem, the caller's identity stays untouched.
    identity = identity_of(info);
    return {};
}

std::string Tiles::allocate(const Grid& grid) {
    // Each count is widened before the product: 50000 x 50000 is 2500000000, more than a 32-bit
    // int holds.
    ints_ = static_cast<std::size_t>(grid.tile_rows.count) * static_cast<std::size_t>(grid.tile_columns.count);
    std::string problem = a_.map(4 * ints_);
    if (problem.empty()) problem = b_.map(4 * ints_);
    return problem;
}

// One range for both tiles, so that a single entry type can be chosen to fit A and B. It reads
// them as int32 and so has to run before narrow.
kernels::EntryRange Tiles::range() const {
    return kernels::combined(kernels::entry_range(a(), ints_), kernels::entry_range(b(), ints_));
}

// Must run at most once with a narrower type, as it reads the tiles as int32. Afterwards ints()
// still counts entries, but a() and b() point to entries of the new type despite their int32
// pointers.
void Tiles::narrow(kernels::EntryType type) {
    if (type == kernels::EntryType::int32) return;
    const std::size_t kept = ints_ * kernels::entry_bytes(type);
    for (MappedMemory* tile : {&a_, &b_}) {
        kernels::narrow(static_cast<std::int32_t*>(tile->data()), ints_, type, tile->data());
        // Only now is the tail free, since it held entries still to be narrowed: 1000 entries of 2
        // bytes keep 2000 of the 4000 bytes mapped.
        tile->release_after(kept);
    }
}

std::string read_tiles(IoPath path, const kit::RunNames& names, const Grid& grid, const InputIdentities& identities,
                       Tiles& tiles) {
    if (path == IoPath::collective) return read_both_collectively(names, grid, identities, tiles);
    // These reads involve no other process, so a problem with A can skip B without leaving anyone
    // waiting.
    std::string problem = read_local(names.a, names.n, grid, identities.a, tiles.a());
    if (problem.empty()) problem = read_local(names.b, names.n, grid, identities.b, tiles.b());
    return problem;
}

}  // namespace tilecalc
