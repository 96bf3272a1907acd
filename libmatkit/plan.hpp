// What every part of a distributed multiply agrees on: the panels in flight
// at once, and the room that a panel takes.
#pragma once

#include <cstddef>

#include "routes.hpp"

namespace matkit {

// Panels whose broadcasts are under way while one is multiplied, and so the
// panels that a process holds at a time.
constexpr std::size_t panels_ahead = 2;
constexpr std::size_t panel_buffers = panels_ahead + 1;

// A panel of any entry width takes at most the bytes of a panel of int32
// entries: a narrower width is that much deeper. So memory is set aside for
// int32 panels before the route, which the entries decide, is known.
constexpr std::int64_t int32_panel_depth = static_cast<std::int64_t>(kernels::panel_depth(kernels::EntryType::int32));
constexpr std::size_t panel_row_bytes = kernels::panel_depth(kernels::EntryType::int32) * 4;
static_assert(kernels::panel_depth(kernels::EntryType::int16) * 2 == panel_row_bytes &&
              kernels::panel_depth(kernels::EntryType::int8) == panel_row_bytes);

}  // namespace matkit
