/*
 * Sizes and lays out the memory in which the processes of a host keep their tiles of C and their
 * panels. The grid gives each tile and the widest panel, from these comes a count of ints for each
 * process, and HostShare turns the counts into segments, shared or private. A segment is then cut
 * up by the same arithmetic that sized it, so share_ints and tile_share must change together.
 */
#include "host_tiles.hpp"

#include <sys/statvfs.h>

namespace matkit {

std::vector<Tile> tiles_of_host(const Grid& grid, const HostCommunicator& host) {
    std::vector<Tile> tiles;
    for (const int rank : host.run_ranks()) tiles.push_back(grid.tile_of(rank));
    return tiles;
}

std::size_t share_ints(const Tile& tile, std::size_t depth) {
    const auto rows = static_cast<std::size_t>(tile.rows.count);
    const auto columns = static_cast<std::size_t>(tile.columns.count);
    // With two buffers, a 3 by 5 tile and depth 2 would take 15 + 2 * 2 * (3 + 5) = 47 ints.
    return rows * columns + panel_buffers * depth * (rows + columns);
}

namespace {

TileShare tile_share(std::int32_t* segment, const Tile& tile, std::size_t depth) {
    TileShare share;
    share.first_row = static_cast<std::size_t>(tile.rows.first);
    share.first_column = static_cast<std::size_t>(tile.columns.first);
    share.rows = static_cast<std::size_t>(tile.rows.count);
    share.columns = static_cast<std::size_t>(tile.columns.count);
    share.c = segment;
    segment += share.rows * share.columns;
    // The panels follow the tile as a[0], b[0], a[1], b[1] and so on; stepping in ints keeps each
    // one aligned for int32 entries.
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
    // A failed call counts as no free space, so the test for room fails too.
    if (statvfs("/dev/shm", &filesystem) != 0) return 0;
    return static_cast<std::int64_t>(filesystem.f_bavail) * static_cast<std::int64_t>(filesystem.f_frsize);
}

std::vector<std::size_t> ints_of_host(const std::vector<Tile>& host_tiles, std::size_t depth) {
    std::vector<std::size_t> ints;
    for (const Tile& tile : host_tiles) ints.push_back(share_ints(tile, depth));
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

HostTiles::HostTiles(const Grid& grid, const std::vector<Tile>& host_tiles, const HostCommunicator& host)
    : depth_(static_cast<std::size_t>(widest_panel(grid.shape.k, grid.rows, grid.columns, int32_panel_depth))),
      ints_of_(ints_of_host(host_tiles, depth_)),
      memory_(host, host.rank() == 0 && shared_memory_has_room(ints_of_), ints_of_, panel_buffers) {
    // tiles_ stays empty here, so own() may be used only once problem() is known to be empty.
    if (!memory_.problem().empty()) return;
    if (shared()) {
        for (int q = 0; q < memory_.size(); ++q) {
            tiles_.push_back(tile_share(memory_.segment(q), host_tiles[static_cast<std::size_t>(q)], depth_));
        }
    } else {
        // Unshared memory has the single segment 0, but host_tiles is still indexed by host rank.
        tiles_.push_back(tile_share(memory_.segment(0), host_tiles[static_cast<std::size_t>(host.rank())], depth_));
    }
    own_ = static_cast<std::size_t>(memory_.own());
}

}  // namespace matkit
