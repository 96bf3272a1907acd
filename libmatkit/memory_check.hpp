// Whether the tiles of a host's processes fit the memory that the host has
// left (available_memory.hpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host_share.hpp"
#include "process_grid.hpp"

namespace matkit {

// The bytes that each entry of a tile of A and of B takes in memory: the
// width it is read in or the widest that a route of these entries may need,
// whichever is more.
struct TileWidths {
    std::size_t a = 4;
    std::size_t b = 4;
};

// Why the processes of this host cannot allocate their tiles, panels and
// packing buffers, or empty.
std::string memory_problem(const Grid& grid, const std::vector<Tile>& host_tiles, TileWidths widths);

}  // namespace matkit
