// The routes of tilecalc's kernel: each a way of computing C += A x B exactly
// modulo 2^32 with one instruction set, on entries of one width. This file
// names them and holds the one table of their blocking sizes; dispatch.hpp
// chooses among them and kernel.hpp runs one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tilecalc::kernels {

// The width in which a route takes the entries of A and B.
enum class EntryType { int8, int16, int32 };

constexpr std::size_t entry_bytes(EntryType type) {
    return type == EntryType::int8 ? 1 : type == EntryType::int16 ? 2 : 4;
}

// Entries of one type that one 32-bit lane multiplies at a time: the depth
// of a route is padded with zeros to a multiple of this.
constexpr std::size_t depth_group(EntryType type) { return 4 / entry_bytes(type); }

// The depth of the panels that tilecalc broadcasts, by the entries' width:
// the same bytes per row of a panel for every width, and for every route of
// one width, so that processes on different processors exchange the same
// panels.
constexpr std::size_t panel_depth(EntryType type) { return 1024 / entry_bytes(type); }

// Listed from the least to the most demanding of the processor.
enum class Route { portable, avx2, avx2_16, avx512, avx_vnni16, avx_vnni8, vnni16, vnni8 };
constexpr std::size_t route_count = 8;

// The blocking of one route, in the loop order of the kernel: a block of B of
// kc x nc entries is packed into strips of nr columns, a block of A of
// mc x kc into strips of mr rows, and the micro-kernel keeps an mr x nr
// block of C in registers while it runs down one strip of each. A strip of
// B is meant for the first-level cache, the packed A for the second. tilecalc
// hands out the work of a panel in blocks of work_rows x work_columns of a
// tile of C.
struct Blocking {
    std::size_t mr;
    std::size_t nr;
    std::size_t mc;
    std::size_t kc;
    std::size_t nc;
    std::size_t work_rows;
    std::size_t work_columns;
};

struct RouteInfo {
    // As MATKIT_KERNEL names it, and as tilecalc's report does.
    const char* name;
    const char* report_name;
    EntryType entries;
    // 32-bit lanes of the route's vectors.
    std::size_t lanes;
    Blocking blocking;
};

// Indexed by Route. The int32 routes keep today's blocks of 256 x 512 of B
// and 120 x 256 of A; narrower entries take a deeper block of the same
// bytes; zmm routes take 12 x 32 register blocks (24 accumulators of 32).
inline constexpr RouteInfo route_table[route_count] = {
    {"portable", "portable kernel", EntryType::int32, 16, {6, 16, 120, 256, 512, 480, 512}},
    {"avx2", "AVX2 kernel", EntryType::int32, 8, {6, 16, 120, 256, 512, 480, 512}},
    {"avx2-16", "AVX2 kernel, 16-bit entries", EntryType::int16, 8, {6, 16, 120, 512, 512, 480, 512}},
    {"avx512", "AVX-512 kernel", EntryType::int32, 16, {12, 32, 120, 128, 512, 480, 512}},
    {"avx-vnni16", "AVX-VNNI kernel, 16-bit entries", EntryType::int16, 8, {6, 16, 120, 512, 512, 480, 512}},
    {"avx-vnni8", "AVX-VNNI kernel, 8-bit entries", EntryType::int8, 8, {6, 16, 120, 1024, 512, 480, 512}},
    {"vnni16", "AVX-512 VNNI kernel, 16-bit entries", EntryType::int16, 16, {12, 32, 120, 256, 512, 480, 512}},
    {"vnni8", "AVX-512 VNNI kernel, 8-bit entries", EntryType::int8, 16, {12, 32, 120, 512, 512, 480, 512}},
};

constexpr const RouteInfo& info(Route route) { return route_table[static_cast<std::size_t>(route)]; }

constexpr bool route_has_name(Route route, std::string_view name) { return info(route).name == name; }
static_assert(route_has_name(Route::portable, "portable") && route_has_name(Route::avx2, "avx2") &&
              route_has_name(Route::avx2_16, "avx2-16") && route_has_name(Route::avx512, "avx512") &&
              route_has_name(Route::avx_vnni16, "avx-vnni16") && route_has_name(Route::avx_vnni8, "avx-vnni8") &&
              route_has_name(Route::vnni16, "vnni16") && route_has_name(Route::vnni8, "vnni8"));

// The packing buffers of a route's kernel, in 32-bit words: one packed block
// of A, one of B, and a correction for each column of the block of B.
constexpr std::size_t packed_a_words(Route route) {
    return info(route).blocking.mc * info(route).blocking.kc / depth_group(info(route).entries);
}
constexpr std::size_t packed_b_words(Route route) {
    return info(route).blocking.kc / depth_group(info(route).entries) * info(route).blocking.nc;
}
constexpr std::size_t correction_words(Route route) { return info(route).blocking.nc; }

// Blocks that fit their strips and pairs or quads of the depth, and work
// blocks made of whole register blocks.
constexpr bool well_blocked(const RouteInfo& route) {
    const Blocking& b = route.blocking;
    return b.nr % route.lanes == 0 && b.mc % b.mr == 0 && b.nc % b.nr == 0 && b.kc % depth_group(route.entries) == 0 &&
           b.work_rows % b.mr == 0 && b.work_columns % b.nr == 0;
}

constexpr bool all_well_blocked() {
    for (const RouteInfo& route : route_table) {
        if (!well_blocked(route)) return false;
    }
    return true;
}
static_assert(all_well_blocked());

}  // namespace tilecalc::kernels
