#include "product_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "problem.hpp"

namespace matkit {
namespace {

// What rank 0 tells the others about the scratch file it made.
struct MadeFile {
    int made = 0;
    ino_t inode = 0;
    char name[PATH_MAX] = {};
};

// A piece of C in memory and where it goes in the file.
struct Piece {
    std::int64_t offset;
    struct iovec memory;
};

// Every row of every tile, by where it goes in C.
std::vector<Piece> pieces_of(const std::vector<const TileShare*>& tiles, const kit::MatrixFile& c) {
    std::vector<Piece> pieces;
    for (const TileShare* tile : tiles) {
        for (std::size_t i = 0; tile->columns > 0 && i < tile->rows; ++i) {
            const auto entry = static_cast<std::int64_t>(tile->first_row + i) * c.columns +
                               static_cast<std::int64_t>(tile->first_column);
            pieces.push_back({c.data_offset + 4 * entry, {tile->c + i * tile->columns, 4 * tile->columns}});
        }
    }
    std::sort(pieces.begin(), pieces.end(), [](const Piece& x, const Piece& y) { return x.offset < y.offset; });
    return pieces;
}

}  // namespace

std::string product_target_problem(const std::string& c) {
    kit::ReplacementTarget target;
    if (std::string problem = kit::replacement_problem(c, &target); !problem.empty()) return problem;
    if (target.special) return c + ": not a regular file";
    if (access(target.path.c_str(), F_OK) == 0 && access(target.path.c_str(), W_OK) != 0) {
        return kit::system_problem(c);
    }
    return {};
}

// The scratch file with its header and the room of the whole product taken
// now: a full filesystem or a file-size limit stops the run before the
// multiply.
std::string ProductFile::make_scratch_file(bool unnamed) {
    replacement_.emplace(c_.path);
    std::string problem = unnamed ? replacement_->create_private() : replacement_->create();
    if (problem.empty()) problem = kit::reserve_blocks(replacement_->file().descriptor(), c_.bytes, c_.path);
    const std::string header = kit::product_header(c_);
    if (problem.empty() && !header.empty() && !replacement_->file().write_at(header.data(), header.size(), 0)) {
        problem = replacement_->file().problem();
    }
    if (!problem.empty()) replacement_->discard();
    return problem;
}

// Another writer opens the file by the name that rank 0 made, but only if it
// still is that file: the same inode (not the same device, which a shared
// filesystem numbers on each host of its own).
std::string ProductFile::open_made_file(const std::string& name, ino_t inode) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return kit::system_problem(c_.path);
    removal_.arm(name);
    opened_.emplace();
    file_ = &*opened_;
    if (!opened_->take(fd, c_.path)) return opened_->problem();
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_ino != inode) {
        return c_.path + ": its scratch file " + name + " was replaced";
    }
    return {};
}

std::string ProductFile::prepare(MPI_Comm comm, int hosts, const HostTiles& host_tiles, const kit::MatrixFile& c) {
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    c_ = c;
    // A host that shares its tiles has them all in all(), and its first
    // process writes them; otherwise each process writes its own.
    const bool shares = host_tiles.shared() || host_tiles.unshared() == Unshared::alone;
    if (!shares || host_tiles.first()) {
        for (const TileShare& tile : host_tiles.all()) tiles_.push_back(&tile);
    }
    if (hosts == 1 && shares) {
        // One writer alone: a file without a name until the commit.
        const std::string problem = rank == 0 ? make_scratch_file(true) : "";
        if (rank == 0 && problem.empty()) file_ = &replacement_->file();
        return problem;
    }
    MadeFile made;
    std::string problem;
    if (rank == 0) {
        problem = make_scratch_file(false);
        struct stat info {};
        if (problem.empty() && fstat(replacement_->file().descriptor(), &info) != 0) {
            problem = kit::system_problem(c_.path);
            replacement_->discard();
        }
        if (problem.empty()) {
            made = {1, info.st_ino, {}};
            std::strncpy(made.name, replacement_->scratch_name().c_str(), sizeof made.name - 1);
            file_ = &replacement_->file();
        }
    }
    MPI_Bcast(&made, sizeof made, MPI_BYTE, 0, comm);
    if (made.made != 0 && rank != 0 && !tiles_.empty()) problem = open_made_file(made.name, made.inode);
    return problem;
}

// The pieces that lie one after another go in one gathered write each.
std::string ProductFile::write() {
    if (file_ == nullptr) return {};
    std::vector<Piece> pieces = pieces_of(tiles_, c_);
    for (std::size_t first = 0; first < pieces.size();) {
        std::size_t end = first + 1;
        std::int64_t next = pieces[first].offset + static_cast<std::int64_t>(pieces[first].memory.iov_len);
        while (end < pieces.size() && pieces[end].offset == next) {
            next += static_cast<std::int64_t>(pieces[end].memory.iov_len);
            ++end;
        }
        std::vector<struct iovec> run;
        for (std::size_t p = first; p < end; ++p) run.push_back(pieces[p].memory);
        if (!file_->write_gathered_at(run, pieces[first].offset)) return file_->problem();
        first = end;
    }
    return {};
}

// Rank 0's file is synced and closed by its commit; another writer syncs its
// own writes, which on another host are that host's to send, before the
// rename that makes them C.
std::string ProductFile::close() {
    if (!opened_) return file_ != nullptr && file_->failed() ? file_->problem() : "";
    if (!opened_->failed() && fdatasync(opened_->descriptor()) != 0) return kit::system_problem(c_.path);
    return opened_->close() ? "" : opened_->problem();
}

std::string ProductFile::commit() { return replacement_->commit(); }

}  // namespace matkit
