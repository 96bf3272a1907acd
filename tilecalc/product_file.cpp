#include "product_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <vector>

#include "matrix_file.hpp"
#include "problem.hpp"
#include "tile_view.hpp"

namespace tilecalc {
namespace {

// What rank 0 tells the others about the scratch file it made.
struct MadeFile {
    int made = 0;
    dev_t device = 0;
    ino_t inode = 0;
    char name[PATH_MAX] = {};
};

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

std::string ProductFile::prepare(IoPath path, const HostTiles& host_tiles, const kit::RunNames& names, int rank) {
    path_ = path;
    name_ = names.c;
    n_ = names.n;
    // The local path is the path of one host.
    one_writer_ = path == IoPath::local && host_tiles.shared();
    if (one_writer_) return rank == 0 ? prepare_private(names) : "";
    MadeFile made;
    std::string problem;
    if (rank == 0) {
        replacement_.emplace(names.c);
        problem = replacement_->create();
        // The scratch file's room is taken now: a full filesystem or a
        // file-size limit stops the run before the multiply.
        if (problem.empty()) {
            problem = kit::reserve_blocks(replacement_->file().descriptor(), kit::matrix_bytes(n_), names.c);
        }
        struct stat info {};
        if (problem.empty() && fstat(replacement_->file().descriptor(), &info) != 0) problem = kit::system_problem(names.c);
        if (problem.empty()) {
            made = {1, info.st_dev, info.st_ino, {}};
            std::strncpy(made.name, replacement_->scratch_name().c_str(), sizeof made.name - 1);
        } else {
            replacement_->discard();
        }
    }
    MPI_Bcast(&made, sizeof made, MPI_BYTE, 0, MPI_COMM_WORLD);
    if (made.made == 0) return problem;

    if (path_ == IoPath::collective) {
        return kit::mpi_step_problem(mpi_file_.open(made.name, MPI_MODE_WRONLY), names.c, "open");
    }
    if (rank == 0) {
        file_ = &replacement_->file();
        return {};
    }
    // Opened by the name that rank 0 made, but only if it still is that file.
    const int fd = open(made.name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return kit::system_problem(names.c);
    removal_.arm(made.name);
    file_ = &own_file_;
    if (!own_file_.take(fd, names.c)) return own_file_.problem();
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_dev != made.device || info.st_ino != made.inode) {
        return names.c + ": its scratch file " + made.name + " was replaced";
    }
    return {};
}

// Rank 0 alone writes: the scratch file needs no name until the commit, so
// that nothing of it is left however the run ends, even by SIGKILL.
std::string ProductFile::prepare_private(const kit::RunNames& names) {
    replacement_.emplace(names.c);
    std::string problem = replacement_->create_private();
    if (problem.empty()) {
        problem = kit::reserve_blocks(replacement_->file().descriptor(), kit::matrix_bytes(n_), names.c);
    }
    if (!problem.empty()) replacement_->discard();
    file_ = &replacement_->file();
    return problem;
}

std::string ProductFile::write(const HostTiles& host_tiles, int rank) {
    if (path_ == IoPath::collective) return write_collectively(host_tiles.own());
    if (one_writer_) return rank == 0 ? write_every_tile(host_tiles.all()) : "";
    return write_rows(host_tiles.own());
}

std::string ProductFile::write_collectively(const TileShare& tile) {
    Grid grid;
    grid.tile_rows = {static_cast<int>(tile.first_row), static_cast<int>(tile.rows)};
    grid.tile_columns = {static_cast<int>(tile.first_column), static_cast<int>(tile.columns)};
    const kit::Datatype view = tile_view(n_, grid);
    int code = MPI_File_set_view(mpi_file_.get(), 0, MPI_INT, file_type(view), "native", MPI_INFO_NULL);
    MPI_Status status;
    const int count = static_cast<int>(tile.rows * tile.columns);
    if (code == MPI_SUCCESS) code = MPI_File_write_all(mpi_file_.get(), tile.c, count, MPI_INT, &status);
    if (code != MPI_SUCCESS) return kit::mpi_step_problem(code, name_, "write");
    int moved = 0;
    MPI_Get_count(&status, MPI_INT, &moved);
    return moved == count ? "" : name_ + ": not all of this process's tile could be written";
}

std::string ProductFile::write_rows(const TileShare& tile) {
    for (std::size_t i = 0; tile.columns > 0 && i < tile.rows; ++i) {
        const std::int64_t offset = kit::element_offset(n_, static_cast<std::int64_t>(tile.first_row + i),
                                                        static_cast<std::int64_t>(tile.first_column));
        if (!file_->write_at(tile.c + i * tile.columns, 4 * tile.columns, offset)) return file_->problem();
    }
    return {};
}

// The pieces of every row of C, row after row and in each row tile after
// tile from the left: the whole file in order, gathered straight from the
// tiles.
std::string ProductFile::write_every_tile(const std::vector<TileShare>& tiles) {
    std::vector<const TileShare*> by_place;
    for (const TileShare& tile : tiles) by_place.push_back(&tile);
    std::sort(by_place.begin(), by_place.end(), [](const TileShare* x, const TileShare* y) {
        return std::tie(x->first_row, x->first_column) < std::tie(y->first_row, y->first_column);
    });
    std::vector<struct iovec> pieces;
    const auto n = static_cast<std::size_t>(n_);
    for (std::size_t row = 0; row < n; ++row) {
        for (const TileShare* tile : by_place) {
            if (row < tile->first_row || row >= tile->first_row + tile->rows) continue;
            pieces.push_back({tile->c + (row - tile->first_row) * tile->columns, 4 * tile->columns});
        }
    }
    return file_->write_gathered_at(pieces, 0) ? "" : file_->problem();
}

std::string ProductFile::close() {
    if (path_ == IoPath::collective) return kit::mpi_step_problem(mpi_file_.close(), name_, "close");
    // Rank 0's file is closed by its commit, which names it first where it
    // has no name.
    if (replacement_) return file_->failed() ? file_->problem() : "";
    return file_ == nullptr || file_->close() ? "" : file_->problem();
}

std::string ProductFile::commit() { return replacement_->commit(); }

}  // namespace tilecalc
