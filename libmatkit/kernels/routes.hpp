// The routes of tilecalc's kernel: each a way of computing C += A x B exactly
// modulo 2^32 with one instruction set, on entries of one width. This file
// holds the one table of routes, a row for each with all that is known of
// it; dispatch.hpp chooses among them and kernel.hpp runs one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "route_kernels.hpp"

namespace matkit::kernels {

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

// How a route's instructions multiply the entries of one 32-bit lane, and
// where they keep the sums.
enum class LaneProduct {
    word,   // one int32 product (vpmulld), summed in int32
    pairs,  // two int16 products (vpmaddwd, vpdpwssd), summed in int32
    quads,  // four products of an unsigned byte by a signed one (vpdpbusd), summed in int32
    // The same four as two pair sums, each saturated to int16 (vpmaddubsw)
    // and summed in one int16 half of the lane (vpaddw), widened into int32
    // sums (vpmaddwd by ones, vpaddd) before any half could overflow.
    byte_pairs,
};

constexpr EntryType entries_of(LaneProduct product) {
    return product == LaneProduct::word ? EntryType::int32
           : product == LaneProduct::pairs ? EntryType::int16
                                           : EntryType::int8;
}

// Listed from the least to the most demanding of the processor.
enum class Route { portable, avx2, avx2_16, avx2_8, avx512, avx512bw_8, avx_vnni16, avx_vnni8, vnni16, vnni8 };
constexpr std::size_t route_count = 10;

// What a route's instructions need of the processor, as bits; dispatch.cpp
// asks the processor for each (and its operating system for the registers).
namespace feature {
inline constexpr std::uint32_t avx2 = 1u << 0;
inline constexpr std::uint32_t avx512f = 1u << 1;
inline constexpr std::uint32_t avx512bw = 1u << 2;
inline constexpr std::uint32_t avx512vl = 1u << 3;
inline constexpr std::uint32_t avx512_vnni = 1u << 4;
inline constexpr std::uint32_t avx_vnni = 1u << 5;
}  // namespace feature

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

// Pieces of at most `piece` that make up `size`.
constexpr std::size_t parts(std::size_t size, std::size_t piece) { return (size + piece - 1) / piece; }

// A side of a block halved, rounded up to whole register blocks of `unit`.
constexpr std::size_t halved(std::size_t side, std::size_t unit) { return parts((side + 1) / 2, unit) * unit; }

struct RouteInfo {
    Route route;
    // As MATKIT_KERNEL names it, and as tilecalc's report does.
    const char* name;
    const char* report_name;
    EntryType entries;
    LaneProduct product;
    // 32-bit lanes of the route's vectors.
    std::size_t lanes;
    Blocking blocking;
    // What the processor must have, and the same as a refusal names it.
    std::uint32_t features;
    const char* requirement;
    // The route's place in the order of speed, 0 the fastest: the narrow
    // routes before the int32 ones (two or four products per lane and
    // instruction against one); among the narrow ones zmm before ymm, and on
    // the same registers 8-bit before 16-bit, a one-instruction dot product
    // of bytes before the byte-pair route.
    std::size_t speed;
    MultiplyAdd multiply_add;
};

inline constexpr const char* avx512_vnni_requirement = "AVX-512 VNNI (AVX512F, AVX512BW, AVX512VL and AVX512_VNNI)";

// Indexed by Route. The int32 routes take blocks of 256 x 512 of B and
// 120 x 256 of A; narrower entries take a deeper block of the same bytes;
// zmm routes take 12 x 32 register blocks (24 accumulators of 32). The AVX2
// routes take B 2048 columns wide: a block of A is packed once for every
// block of B, and packing it again for every 512 columns cost 4 to 6 % of a
// product of order 2000 on one core. (tilecalc's work blocks are 512 wide
// whatever the route.)
inline constexpr RouteInfo route_table[route_count] = {
    {Route::portable, "portable", "portable kernel", EntryType::int32, LaneProduct::word, 16,
     {6, 16, 120, 256, 512, 480, 512}, 0, "", 9, portable_multiply_add},
    {Route::avx2, "avx2", "AVX2 kernel", EntryType::int32, LaneProduct::word, 8, {6, 16, 120, 256, 2048, 480, 512},
     feature::avx2, "AVX2", 8, avx2_multiply_add},
    {Route::avx2_16, "avx2-16", "AVX2 kernel, 16-bit entries", EntryType::int16, LaneProduct::pairs, 8,
     {6, 16, 120, 512, 2048, 480, 512}, feature::avx2, "AVX2", 6, avx2_16_multiply_add},
    {Route::avx2_8, "avx2-8", "AVX2 kernel, 8-bit entries", EntryType::int8, LaneProduct::byte_pairs, 8,
     {6, 16, 120, 1024, 2048, 480, 512}, feature::avx2, "AVX2", 4, avx2_8_multiply_add},
    {Route::avx512, "avx512", "AVX-512 kernel", EntryType::int32, LaneProduct::word, 16,
     {12, 32, 120, 128, 512, 480, 512}, feature::avx512f, "AVX-512 (AVX512F)", 7, avx512_multiply_add},
    {Route::avx512bw_8, "avx512bw-8", "AVX-512BW kernel, 8-bit entries", EntryType::int8, LaneProduct::byte_pairs,
     16, {12, 32, 120, 512, 512, 480, 512}, feature::avx512f | feature::avx512bw, "AVX-512BW (AVX512F and AVX512BW)",
     1, avx512bw_8_multiply_add},
    {Route::avx_vnni16, "avx-vnni16", "AVX-VNNI kernel, 16-bit entries", EntryType::int16, LaneProduct::pairs, 8,
     {6, 16, 120, 512, 512, 480, 512}, feature::avx2 | feature::avx_vnni, "AVX-VNNI", 5, avx_vnni16_multiply_add},
    {Route::avx_vnni8, "avx-vnni8", "AVX-VNNI kernel, 8-bit entries", EntryType::int8, LaneProduct::quads, 8,
     {6, 16, 120, 1024, 512, 480, 512}, feature::avx2 | feature::avx_vnni, "AVX-VNNI", 3, avx_vnni8_multiply_add},
    {Route::vnni16, "vnni16", "AVX-512 VNNI kernel, 16-bit entries", EntryType::int16, LaneProduct::pairs, 16,
     {12, 32, 120, 256, 512, 480, 512},
     feature::avx512f | feature::avx512bw | feature::avx512vl | feature::avx512_vnni, avx512_vnni_requirement, 2,
     vnni16_multiply_add},
    {Route::vnni8, "vnni8", "AVX-512 VNNI kernel, 8-bit entries", EntryType::int8, LaneProduct::quads, 16,
     {12, 32, 120, 512, 512, 480, 512},
     feature::avx512f | feature::avx512bw | feature::avx512vl | feature::avx512_vnni, avx512_vnni_requirement, 0,
     vnni8_multiply_add},
};

constexpr const RouteInfo& info(Route route) { return route_table[static_cast<std::size_t>(route)]; }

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

// Each row where its route's index puts it, with entries of the width its
// instructions take, well blocked, and a name and a place in the order of
// speed of its own; the portable route needs nothing of the processor and
// comes last, as the route that takes any entries. (An entry point missing
// from the build is the linker's to find.)
constexpr bool table_agrees() {
    for (std::size_t r = 0; r < route_count; ++r) {
        const RouteInfo& row = route_table[r];
        if (static_cast<std::size_t>(row.route) != r || row.entries != entries_of(row.product) ||
            !well_blocked(row) || row.speed >= route_count) {
            return false;
        }
        for (std::size_t other = 0; other < r; ++other) {
            if (std::string_view(route_table[other].name) == row.name || route_table[other].speed == row.speed) {
                return false;
            }
        }
    }
    return route_table[0].features == 0 && route_table[0].speed == route_count - 1;
}
static_assert(table_agrees());

// The routes, the fastest first.
struct FastestFirst {
    Route routes[route_count];
};
constexpr FastestFirst fastest_first_order() {
    FastestFirst order{};
    for (const RouteInfo& row : route_table) order.routes[row.speed] = row.route;
    return order;
}
inline constexpr FastestFirst fastest_first = fastest_first_order();

}  // namespace matkit::kernels
