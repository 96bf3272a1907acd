// The shape of a tilecalc run that all its parts agree on: the orders it
// takes, the depth of a panel, how many panels are in flight at once, and the
// blocks into which a panel's work on a host is cut.
#pragma once

#include <cstddef>

#include "tile_kernel.hpp"

namespace tilecalc {

constexpr const char* program = "tilecalc";

// n*n must fit the int count of a single read of a one-process tile.
constexpr int largest_order = 46340;

// The depth of a panel: one cache block of the kernel's depth.
constexpr int panel_depth = static_cast<int>(TileKernel::block_depth);

// Panels whose broadcasts are under way while one is multiplied, and so the
// panels that a process holds at a time.
constexpr std::size_t panels_ahead = 2;
constexpr std::size_t panel_buffers = panels_ahead + 1;

// The rows and columns of C in one block of a panel's work, which any
// process of the host may take; between two blocks a process nudges its
// broadcasts. Each block packs its part of the panel of B again, which
// costs a few percent at this height; the last block of a panel, which the
// others wait for, is short next to the panel.
constexpr std::size_t block_rows = 4 * TileKernel::block_rows;
constexpr std::size_t block_columns = TileKernel::block_columns;

}  // namespace tilecalc
