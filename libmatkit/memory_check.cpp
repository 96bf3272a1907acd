#include "memory_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "available_memory.hpp"
#include "host_tiles.hpp"
#include "kernel.hpp"
#include "mpi_kit.hpp"
#include "routes.hpp"

namespace matkit {
namespace {

// The packing buffers of the kernel of whichever route the entries choose.
std::size_t largest_kernel_buffers() {
    std::size_t largest = 0;
    for (std::size_t route = 0; route < kernels::route_count; ++route) {
        largest = std::max(largest, kernels::Kernel::buffer_bytes(static_cast<kernels::Route>(route)));
    }
    return largest;
}

// The tiles of A, B and C, the panels and the kernel's packing buffers, in
// bytes; in 128 bits, since a shape of sides up to 2^31 - 1 can ask for more
// than 64 bits hold.
unsigned __int128 bytes_needed(const Tile& tile, std::size_t depth, TileWidths widths) {
    using Wide = unsigned __int128;
    return Wide{widths.a} * static_cast<Wide>(tile.a_entries()) + Wide{widths.b} * static_cast<Wide>(tile.b_entries()) +
           4 * Wide{share_ints(tile, depth)} + largest_kernel_buffers();
}

std::string gigabytes(unsigned __int128 bytes) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

}  // namespace

std::string memory_problem(const Grid& grid, const std::vector<Tile>& host_tiles, TileWidths widths) {
    const auto depth =
        static_cast<std::size_t>(widest_panel(grid.shape.k, grid.rows, grid.columns, int32_panel_depth));
    unsigned __int128 needed = 0;
    for (const Tile& tile : host_tiles) needed += bytes_needed(tile, depth, widths);
    const std::int64_t available = available_bytes();
    if (needed <= static_cast<unsigned __int128>(std::max<std::int64_t>(available, 0))) return {};
    const std::size_t processes = host_tiles.size();
    const std::string who = processes == 1 ? "1 process on " + kit::processor_name() + " needs "
                                           : std::to_string(processes) + " processes on " + kit::processor_name() +
                                                 " need ";
    return "not enough memory for the tiles: " + who + gigabytes(needed) + ", it has " + gigabytes(available) +
           " available";
}

}  // namespace matkit
