#include "memory_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "available_memory.hpp"
#include "host_tiles.hpp"
#include "mpi_kit.hpp"
#include "kernel.hpp"
#include "routes.hpp"

namespace tilecalc {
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
// bytes.
std::int64_t bytes_needed(int n, const Grid& grid) {
    const auto rows = static_cast<std::size_t>(grid.tile_rows.count);
    const auto columns = static_cast<std::size_t>(grid.tile_columns.count);
    const std::size_t ints = 2 * rows * columns + share_ints(grid, static_cast<std::size_t>(widest_panel(n, grid)));
    return static_cast<std::int64_t>(4 * ints + largest_kernel_buffers());
}

std::string gigabytes(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

}  // namespace

std::string memory_problem(int n, const Grid& grid, const HostCommunicator& host) {
    // Each process works out what the others of its host need from the grid.
    std::int64_t needed = 0;
    for (const int world : host.world_ranks()) needed += bytes_needed(n, make_grid(n, world, grid.rows * grid.columns));
    const int host_processes = host.size();
    const std::int64_t available = available_bytes();
    if (needed <= available) return {};
    const std::string who = host_processes == 1 ? "1 process on " + kit::processor_name() + " needs "
                                                : std::to_string(host_processes) + " processes on " +
                                                      kit::processor_name() + " need ";
    return "not enough memory for the tiles: " + who + gigabytes(needed) + ", it has " + gigabytes(available) +
           " available";
}

}  // namespace tilecalc
