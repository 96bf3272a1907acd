// Where the processes of a host keep their tiles of C and their panels: each
// process's part of the host's shared memory, laid out as a tile of C and
// panel_buffers panels of A and of B, and the decision whether the host shares
// them at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_share.hpp"
#include "plan.hpp"
#include "process_grid.hpp"

namespace matkit {

// The tiles of the host's processes, by their rank on the host: worked out
// once from the grid, without asking them.
std::vector<Tile> tiles_of_host(const Grid& grid, const HostCommunicator& host);

// The ints of a process's tile of C and of its panels of A and B (one being
// multiplied, the others on their way), for panels of int32 entries at most
// `depth` wide: what it keeps where the processes of its host can reach it.
std::size_t share_ints(const Tile& tile, std::size_t depth);

// A process's tile of C and its panels of A (tile rows x width) and B
// (width x tile columns), one being multiplied and the others on their way.
// A panel holds entries of the run's width, so its buffers are bytes, each
// with the room of a panel of int32 entries.
struct TileShare {
    std::size_t first_row = 0;  // of C, where the tile lies in it
    std::size_t first_column = 0;
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::int32_t* c = nullptr;
    std::byte* a[panel_buffers] = {};
    std::byte* b[panel_buffers] = {};
};

// The tiles of C and the panels of every process on this host, in memory they
// all reach, and a counter for each panel in flight from which they take its
// blocks; or, where they are not shared, this process's own. The processes of
// a host share them when there are several and all of it fits in /dev/shm,
// with room to spare for MPI's own segments; otherwise each multiplies only
// its own tile. Every tile of C starts at zero. Collective over the host.
class HostTiles {
public:
    HostTiles(const Grid& grid, const std::vector<Tile>& host_tiles, const HostCommunicator& host);

    Unshared unshared() const { return memory_.unshared(); }
    int unshared_error() const { return memory_.unshared_error(); }
    // Whether this host's processes share their tiles: every tile of the
    // host is in all().
    bool shared() const { return memory_.unshared() == Unshared::no; }
    // Why this process has no memory for its tile, or empty.
    const std::string& problem() const { return memory_.problem(); }
    const TileShare& own() const { return tiles_[own_]; }
    const std::vector<TileShare>& all() const { return tiles_; }
    // The next block of panel p to be multiplied, over the host.
    std::size_t take(std::int64_t p) const { return static_cast<std::size_t>(memory_.take(slot(p))); }
    // Sets the count of panel p's blocks back to zero, for the panel that
    // takes its place; only once no process of the host takes from it.
    void restart(std::int64_t p) const { memory_.reset(slot(p)); }
    void barrier() const { memory_.barrier(); }
    // Whether this process is the first of those that share, who restarts
    // the counters.
    bool first() const { return own_ == 0; }

private:
    static std::size_t slot(std::int64_t p) { return static_cast<std::size_t>(p) % panel_buffers; }

    std::size_t depth_;
    std::vector<std::size_t> ints_of_;
    HostShare memory_;
    std::vector<TileShare> tiles_;
    std::size_t own_ = 0;
};

}  // namespace matkit
