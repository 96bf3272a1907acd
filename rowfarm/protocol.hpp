// The messages of row farming beyond their tags (kit::Tag): int 0 of a
// request or an order says what it is. Row orders carry the row index there,
// column orders the column index.
#pragma once

#include <cstdint>

namespace rowfarm {

constexpr std::int32_t row_request = -1;
constexpr std::int32_t column_request = 1;
constexpr std::int32_t stop_order = -2;

// A request from the collector, not from a worker, when C can no longer be
// written: the master hands out no more rows.
constexpr std::int32_t collector_gives_up = -4;

// In place of a result message, from the master to the collector when a run
// ends early: int 1 is the number of rows that will come in all.
constexpr std::int32_t rows_to_expect = -3;

}  // namespace rowfarm
