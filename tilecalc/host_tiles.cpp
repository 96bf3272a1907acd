#include "host_tiles.hpp"

#include <mpi.h>
#include <sys/statvfs.h>


namespace tilecalc {

std::size_t share_ints(const Grid& grid, std::size_t depth) {
    const auto rows = static_cast<std::size_t>(grid.tile_rows.count);
    const auto columns = static_cast<std::size_t>(grid.tile_columns.count);
    return rows * columns + panel_buffers * depth * (rows + columns);
}

namespace {

TileShare tile_share(std::int32_t* segment, const Grid& grid, std::size_t depth) {
    TileShare share;
    share.first_row = static_cast<std::size_t>(grid.tile_rows.first);
    share.first_column = static_cast<std::size_t>(grid.tile_columns.first);
    share.rows = static_cast<std::size_t>(grid.tile_rows.count);
    share.columns = static_cast<std::size_t>(grid.tile_columns.count);
    share.c = segment;
    segment += share.rows * share.columns;
    for (std::size_t slot = 0; slot < panel_buffers; ++slot) {
        share.a[slot] = reinterpret_cast<std::byte*>(segment);
        segment += share.rows * depth;
        share.b[slot] = reinterpret_cast<std::byte*>(segment);
        segment += depth * share.columns;
    }
    return share;
}

// Free bytes where MPI keeps a host's shared memory: files in /dev/shm, under
// Open MPI and MPICH alike. Pages past its end could not be touched.
std::int64_t shared_memory_free() {
    struct statvfs filesystem;
    if (statvfs("/dev/shm", &filesystem) != 0) return 0;
    return static_cast<std::int64_t>(filesystem.f_bavail) * static_cast<std::int64_t>(filesystem.f_frsize);
}

// What every process of the host keeps there, by its host rank: each works
// out the tiles of the others from the grid, without asking them.
std::vector<std::size_t> ints_of_host(int n, const HostCommunicator& host, int processes, std::size_t depth) {
    std::vector<std::size_t> ints;
    for (const int world : host.world_ranks()) ints.push_back(share_ints(make_grid(n, world, processes), depth));
    return ints;
}

// Whether the tiles and panels of the host's processes fit in the free space
// of /dev/shm with room to spare for MPI's own segments.
bool shared_memory_has_room(const std::vector<std::size_t>& ints_of) {
    constexpr std::int64_t room_for_mpi = 64 << 20;
    std::int64_t needed = 0;
    for (const std::size_t ints : ints_of) needed += 4 * static_cast<std::int64_t>(ints);
    return needed + room_for_mpi <= shared_memory_free();
}

}  // namespace

HostTiles::HostTiles(int n, const Grid& grid, const HostCommunicator& host, int processes)
    : depth_(static_cast<std::size_t>(widest_panel(n, grid))),
      panel_count_(panels(n, grid.rows, grid.columns, int32_panel_depth).size()),
      ints_of_(ints_of_host(n, host, processes, depth_)),
      memory_(host, host.rank() == 0 && shared_memory_has_room(ints_of_), ints_of_, panel_count_) {
    if (!memory_.problem().empty()) return;
    for (int q = 0; q < memory_.size(); ++q) {
        const Grid other = make_grid(n, memory_.world_rank(q), processes);
        tiles_.push_back(tile_share(memory_.segment(q), other, depth_));
    }
    own_ = static_cast<std::size_t>(memory_.own());
}

}  // namespace tilecalc
