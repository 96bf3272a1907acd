#include "entries.hpp"

#include <algorithm>
#include <cstring>

namespace matkit::kernels {

namespace {

// Entries taken at a time: a few cache lines, which the compiler's vector
// loops cover without a scalar tail in the long run.
constexpr std::size_t chunk = 256;

template <class Narrow>
void narrow_to(const std::int32_t* from, std::size_t count, void* to) {
    // Through a buffer on the stack, chunk by chunk: each chunk is read
    // whole before its narrow copy is written, which lies at or before it.
    auto* out = static_cast<unsigned char*>(to);
    Narrow buffer[chunk];
    for (std::size_t first = 0; first < count; first += chunk) {
        const std::size_t size = std::min(chunk, count - first);
        for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<Narrow>(from[first + i]);
        std::memcpy(out + first * sizeof(Narrow), buffer, size * sizeof(Narrow));
    }
}

}  // namespace

// One pass compiled for the baseline and for AVX2 (vpminsd and vpmaxsd,
// which SSE2 lacks), the one the processor runs chosen when the program is
// loaded.
#if defined(__x86_64__)
[[gnu::target_clones("avx2", "default")]]
#endif
EntryRange
entry_range(const std::int32_t* entries, std::size_t count) {
    std::int32_t lowest = INT32_MAX;
    std::int32_t highest = INT32_MIN;
    for (std::size_t i = 0; i < count; ++i) {
        lowest = std::min(lowest, entries[i]);
        highest = std::max(highest, entries[i]);
    }
    return {lowest, highest};
}

EntryRange combined(EntryRange first, EntryRange second) {
    return {std::min(first.lowest, second.lowest), std::max(first.highest, second.highest)};
}

std::string range_text(EntryRange range) {
    if (is_empty(range)) return "no entries";
    return std::to_string(range.lowest) + " to " + std::to_string(range.highest);
}

void narrow(const std::int32_t* from, std::size_t count, EntryType type, void* to) {
    switch (type) {
        case EntryType::int8:
            narrow_to<std::int8_t>(from, count, to);
            return;
        case EntryType::int16:
            narrow_to<std::int16_t>(from, count, to);
            return;
        case EntryType::int32:
            std::memmove(to, from, count * sizeof(std::int32_t));
            return;
    }
}

}  // namespace matkit::kernels
