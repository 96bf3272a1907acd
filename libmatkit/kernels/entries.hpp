// The entries of a tile: the range they span, which decides the routes that
// can multiply them, and their narrowing into the 8- or 16-bit storage of
// the narrow routes, once, right after the tile is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "routes.hpp"

namespace matkit::kernels {

// The smallest and largest entry; with no entries, lowest > highest.
struct EntryRange {
    std::int32_t lowest = INT32_MAX;
    std::int32_t highest = INT32_MIN;
};

// Every int32, the range that any int32 route takes and a narrow one not.
inline constexpr EntryRange full_range{INT32_MIN, INT32_MAX};

constexpr bool is_empty(EntryRange range) { return range.lowest > range.highest; }

// The range of all of A and that of all of B, which the route of their
// product is chosen by.
struct OperandRanges {
    EntryRange a;
    EntryRange b;
};

// Every value of the type.
constexpr EntryRange type_range(EntryType type) {
    return type == EntryType::int8 ? EntryRange{INT8_MIN, INT8_MAX}
           : type == EntryType::int16 ? EntryRange{INT16_MIN, INT16_MAX}
                                      : full_range;
}

// The range of `count` entries, in one pass.
EntryRange entry_range(const std::int32_t* entries, std::size_t count);

// The range that spans both.
EntryRange combined(EntryRange first, EntryRange second);

// Whether every entry of the range is one of the type's values.
constexpr bool fits(EntryRange range, EntryType type) {
    return range.lowest >= type_range(type).lowest && range.highest <= type_range(type).highest;
}
constexpr bool fits(OperandRanges ranges, EntryType type) { return fits(ranges.a, type) && fits(ranges.b, type); }

// "-300 to 25"; "no entries" when there are none.
std::string range_text(EntryRange range);

// Copies `count` int32 entries, each of which fits `type`, into `to` as
// entries of that type. `to` may be `from`: the narrow entries then fill the
// front of the same memory.
void narrow(const std::int32_t* from, std::size_t count, EntryType type, void* to);

}  // namespace matkit::kernels
