// The shape of a tilecalc run that all its parts agree on: the orders it
// takes, the panels in flight at once, and the room that a panel takes.
#pragma once

#include <cstddef>

#include "routes.hpp"

namespace tilecalc {

constexpr const char* program = "tilecalc";

// n*n must fit the int count of a single read of a one-process tile.
constexpr int largest_order = 46340;

// Panels whose broadcasts are under way while one is multiplied, and so the
// panels that a process holds at a time.
constexpr std::size_t panels_ahead = 2;
constexpr std::size_t panel_buffers = panels_ahead + 1;

// A panel of any entry width takes at most the bytes of a panel of int32
// entries: a narrower width is that much deeper. So memory is set aside for
// int32 panels before the route, which the entries decide, is known.
constexpr int int32_panel_depth = static_cast<int>(kernels::panel_depth(kernels::EntryType::int32));
constexpr std::size_t panel_row_bytes = kernels::panel_depth(kernels::EntryType::int32) * 4;
static_assert(kernels::panel_depth(kernels::EntryType::int16) * 2 == panel_row_bytes &&
              kernels::panel_depth(kernels::EntryType::int8) == panel_row_bytes);

}  // namespace tilecalc
