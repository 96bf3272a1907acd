// Entries of the types that users give (int8, uint8, int16, uint16, int32)
// and the widths in which the kernel's routes take them: the range of a
// tile as it was read, and its conversion into the route's width, narrower
// or wider, once the route is known.
#pragma once

#include <cstddef>

#include "entries.hpp"
#include "matrix_form.hpp"
#include "routes.hpp"

namespace matkit {

// The smallest and largest of `count` entries of `type`.
kernels::EntryRange range_of(kit::ElementType type, const void* data, std::size_t count);

// The route's entry type of the same width as `type`, or the next wider one:
// int32 for uint16, whose values int16 does not hold.
kernels::EntryType entry_type_holding(kit::ElementType type);

// The `count` entries of `from` at `data` as entries of `to`, in place: the
// memory has room for `count` of the wider of the two, and every entry fits
// `to`.
void convert_in_place(void* data, std::size_t count, kit::ElementType from, kernels::EntryType to);

// `rows` rows of `columns` entries of `from`, `stride` entries apart, into
// `to`'s entries at `into`, row after row with no gaps; every entry fits `to`.
void convert_rows(const void* data, std::size_t stride, kit::ElementType from, std::size_t rows, std::size_t columns,
                  kernels::EntryType to, void* into);

}  // namespace matkit
