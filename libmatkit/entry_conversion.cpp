/*
 * Finds the range of a block of entries and rewrites entries from the caller's type into a route's
 * type. The types are known only at run time, so two small dispatchers turn them into C++ types
 * and the loops are templates over those. Conversion in place goes through stack buffers, in a
 * direction chosen by which type is wider; conversion into other memory is a plain loop over rows.
 */
#include "entry_conversion.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace matkit {
namespace {

using kit::ElementType;
using kernels::EntryType;

// Calls `action` with a value of the C++ type of `type`, for its type only.
template <typename Action>
void with_element_type(ElementType type, const Action& action) {
    // The value passed is always zero and carries no data; the callers take its type with decltype
    // and instantiate their templates from it.
    switch (type) {
        case ElementType::int8:
            return action(std::int8_t{});
        case ElementType::uint8:
            return action(std::uint8_t{});
        case ElementType::int16:
            return action(std::int16_t{});
        case ElementType::uint16:
            return action(std::uint16_t{});
        case ElementType::int32:
            return action(std::int32_t{});
    }
}

template <typename Action>
void with_entry_type(EntryType type, const Action& action) {
    switch (type) {
        case EntryType::int8:
            return action(std::int8_t{});
        case EntryType::int16:
            return action(std::int16_t{});
        case EntryType::int32:
            return action(std::int32_t{});
    }
}

// On x86-64 the compiler builds this loop twice, with and without AVX2, and the version that fits
// the processor is picked at run time.
template <typename T>
#if defined(__x86_64__)
[[gnu::target_clones("avx2", "default")]]
#endif
kernels::EntryRange range_of_type(const T* entries, std::size_t count) {
    // The bounds start reversed, so the first entry replaces both: for int8 they start at 127 and
    // -128, and the entries 3 and -5 leave -5 and 3.
    T lowest = std::numeric_limits<T>::max();
    T highest = std::numeric_limits<T>::min();
    for (std::size_t i = 0; i < count; ++i) {
        lowest = std::min(lowest, entries[i]);
        highest = std::max(highest, entries[i]);
    }
    // Without entries the reversed bounds would come out as a range, so the default one is
    // returned instead.
    if (count == 0) return {};
    return {static_cast<std::int32_t>(lowest), static_cast<std::int32_t>(highest)};
}

// Entries taken at a time, through a buffer on the stack: each chunk is read
// whole before its converted copy is written.
constexpr std::size_t chunk = 256;

template <typename From, typename To>
void convert_chunk(const unsigned char* from, std::size_t size, unsigned char* to) {
    From in[chunk];
    To out[chunk];
    // Copying through buffers lets source and target overlap within a chunk, and neither needs the
    // alignment of its type. The size must not exceed `chunk`.
    std::memcpy(in, from, size * sizeof(From));
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<To>(in[i]);
    std::memcpy(to, out, size * sizeof(To));
}

// Narrower entries fill the front of the memory, chunk by chunk from the
// start; wider ones its whole length, from the end, so that no chunk is
// written over entries not yet read.
template <typename From, typename To>
void convert_all(unsigned char* data, std::size_t count) {
    if constexpr (sizeof(To) <= sizeof(From)) {
        // From int32 to int8, the second chunk reads bytes 1024 onward and writes bytes 256 to
        // 511, which the first chunk has already read.
        for (std::size_t first = 0; first < count; first += chunk) {
            convert_chunk<From, To>(data + first * sizeof(From), std::min(chunk, count - first),
                                    data + first * sizeof(To));
        }
    } else {
        // For 600 entries from int8 to int32, entries 344 to 599 go first, to bytes 1376 to 2399,
        // then 88 to 343, then the remaining 88. The short chunk comes last, at the front.
        for (std::size_t end = count; end > 0;) {
            const std::size_t size = std::min(chunk, end);
            end -= size;
            convert_chunk<From, To>(data + end * sizeof(From), size, data + end * sizeof(To));
        }
    }
}

}  // namespace

kernels::EntryRange range_of(ElementType type, const void* data, std::size_t count) {
    // int32 is already a route's entry type, so the kernel's own scan is used.
    if (type == ElementType::int32) return kernels::entry_range(static_cast<const std::int32_t*>(data), count);
    kernels::EntryRange range;
    with_element_type(type, [&](auto entry) {
        range = range_of_type(static_cast<const decltype(entry)*>(data), count);
    });
    return range;
}

EntryType entry_type_holding(ElementType type) {
    switch (type) {
        case ElementType::int8:
            return EntryType::int8;
        case ElementType::uint8:
        // uint8 goes to int16 because int8 stops at 127, short of 255.
        case ElementType::int16:
            return EntryType::int16;
        case ElementType::uint16:
        case ElementType::int32:
            break;
    }
    return EntryType::int32;
}

void convert_in_place(void* data, std::size_t count, ElementType from, EntryType to) {
    // A uint8 entry of 100 is the same byte as an int8 of 100; only values above 127 would differ,
    // and the caller rules those out.
    if (kit::element_bytes(from) == kernels::entry_bytes(to)) return;  // the same bytes, as every entry fits
    with_element_type(from, [&](auto in) {
        with_entry_type(to, [&](auto out) {
            convert_all<decltype(in), decltype(out)>(static_cast<unsigned char*>(data), count);
        });
    });
}

// Unlike convert_in_place, this writes while it reads, entry by entry, so the two memories must
// not overlap.
void convert_rows(const void* data, std::size_t stride, ElementType from, std::size_t rows, std::size_t columns,
                  EntryType to, void* into) {
    with_element_type(from, [&](auto in) {
        with_entry_type(to, [&](auto out) {
            using From = decltype(in);
            using To = decltype(out);
            const auto* source = static_cast<const From*>(data);
            auto* target = static_cast<To*>(into);
            for (std::size_t i = 0; i < rows; ++i) {
                // Source rows step by the stride and target rows by the columns: with stride 5 and
                // 3 columns, row 2 is read from entry 10 and written from entry 6.
                const From* row = source + i * stride;
                To* copy = target + i * columns;
                for (std::size_t j = 0; j < columns; ++j) copy[j] = static_cast<To>(row[j]);
            }
        });
    });
}

}  // namespace matkit
