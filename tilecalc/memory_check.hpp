// Whether the tiles of a host's processes fit the memory that the host has
// left (available_memory.hpp).
#pragma once

#include <string>

#include "host_share.hpp"
#include "process_grid.hpp"

namespace tilecalc {

// Why the processes of this host cannot allocate their tiles, panels and
// packing buffers, or empty.
std::string memory_problem(int n, const Grid& grid, const HostCommunicator& host);

}  // namespace tilecalc
