// The entries of a tile: the range they span, which decides the routes that
// can multiply them, and their narrowing into the 8- or 16-bit storage of
// the narrow routes, once, right after the tile is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "routes.hpp"

namespace tilecalc::kernels {

// The smallest and largest entry; with no entries, lowest > highest.
struct EntryRange {
    std::int32_t lowest = INT32_MAX;
    std::int32_t highest = INT32_MIN;
};

// Every int32, the range that any int32 route takes and a narrow one not.
inline constexpr EntryRange full_range{INT32_MIN, INT32_MAX};

// Every value of the type. The fastest route for type_range(t) is the
// fastest that takes entries of type t or wider: once processes have agreed
// on the entries' type of their panels, each takes its own route for it.
EntryRange type_range(EntryType type);

// The range of `count` entries, in one pass.
EntryRange entry_range(const std::int32_t* entries, std::size_t count);

// The range that spans both.
EntryRange combined(EntryRange first, EntryRange second);

// Whether every entry of the range is one of the type's values.
bool fits(EntryRange range, EntryType type);

// "-300 to 25"; "no entries" when there are none.
std::string range_text(EntryRange range);

// Copies `count` int32 entries, each of which fits `type`, into `to` as
// entries of that type. `to` may be `from`: the narrow entries then fill the
// front of the same memory.
void narrow(const std::int32_t* from, std::size_t count, EntryType type, void* to);

}  // namespace tilecalc::kernels
