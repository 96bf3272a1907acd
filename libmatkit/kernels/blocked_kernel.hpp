// The blocked product that every route shares, written once over the
// route's vector operations: the packing of A and B, the loops over cache
// blocks and the register-blocked micro-kernel.
//
// Packing groups the entries of one depth group (one int32, two int16 or
// four int8, by the route's entry type) into one 32-bit word, the first
// entry in the low bits, and pads the depth to whole groups with zeros. A
// block of A becomes strips of mr rows, a word of each row per group; a
// block of B becomes strips of nr columns, a word of each column per group.
// The 8-bit routes multiply unsigned bytes of A by signed bytes of B, so A's
// entries are packed less the product's offset (A's lowest entry, making
// them 0..255), and each packed block of B keeps its column sums, the
// offset times which every register block of C starts from.
//
// Ops, the route's vector operations, gives: Vector, a vector of `lanes`
// 32-bit words; zero(); load(p) and store(p, v) of `lanes` words; broadcast(p)
// of one word; add(x, y) lane by lane; and multiply_add(sum, a, b): sum plus,
// in each lane, the products of the lane's entries of a and b, wrapping
// modulo 2^32. The byte-pair routes' multiply_add adds each pair of
// products into one 16-bit half of the lane instead, and their
// widen_add(sum, halves) adds each lane's two halves, as int16, to sum.
//
// A route's file includes this inside its target region, after
// blocked_kernel_headers.hpp, so that all of it is compiled for the route's
// instruction set; and all of it is in an anonymous namespace, so that no
// function of it compiled for one target can stand in for another's at link
// time.
#pragma once

#include "blocked_kernel_headers.hpp"

namespace matkit::kernels {
namespace {

template <EntryType type>
using EntryOf = std::conditional_t<type == EntryType::int8, std::int8_t,
                                   std::conditional_t<type == EntryType::int16, std::int16_t, std::int32_t>>;

// The 8-bit routes pack A less an offset and correct C by it.
template <EntryType type>
constexpr bool corrected = type == EntryType::int8;

// `count` entries, at most a group, `apart` entries from each other, as one
// word; the entries of the group past `count` are zeros. Inlined, so that a
// whole group's constant count makes it one load where the entries lie
// together.
template <EntryType type>
[[gnu::always_inline]] inline std::uint32_t word_of(const EntryOf<type>* entries, std::size_t apart,
                                                    std::size_t count) {
    using Unsigned = std::make_unsigned_t<EntryOf<type>>;
    constexpr std::size_t bits = 8 * entry_bytes(type);
    std::uint32_t word = 0;
    for (std::size_t t = 0; t < count; ++t) {
        word |= std::uint32_t{static_cast<Unsigned>(entries[t * apart])} << (bits * t);
    }
    return word;
}

// A whole group of entries that lie together, as one load: on a
// little-endian machine their bytes in memory are the word.
template <EntryType type>
[[gnu::always_inline]] inline std::uint32_t group_word(const EntryOf<type>* entries) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t word;
        std::memcpy(&word, entries, sizeof word);
        return word;
    } else {
        return word_of<type>(entries, 1, depth_group(type));
    }
}

// The sum of `count` entries `apart` entries from each other.
template <EntryType type>
[[gnu::always_inline]] inline std::uint32_t sum_of(const EntryOf<type>* entries, std::size_t apart,
                                                   std::size_t count) {
    std::uint32_t sum = 0;
    for (std::size_t t = 0; t < count; ++t) sum += static_cast<std::uint32_t>(entries[t * apart]);
    return sum;
}

// Asks for the cache lines of `count` entries from `row` on.
template <EntryType type>
[[gnu::always_inline]] inline void prefetch_row(const EntryOf<type>* row, std::size_t count) {
    const auto* bytes = reinterpret_cast<const char*>(row);
    for (std::size_t at = 0; at < count * sizeof *row; at += 64) __builtin_prefetch(bytes + at);
}

// A word of four 8-bit entries, each at least `offset`, less it in each
// byte: plus 128 (the xor) every byte is at least offset + 128, so one
// subtraction of the word takes no borrow from byte to byte.
[[gnu::always_inline]] inline std::uint32_t offset_word(std::uint32_t word, std::int32_t offset) {
    return (word ^ 0x80808080u) - 0x01010101u * static_cast<std::uint8_t>(offset + 128);
}

// The first `count` entries of a group, less the offset where the route
// has one; the entries past `count` are zeros.
template <EntryType type>
[[gnu::always_inline]] inline std::uint32_t partial_group_word(const EntryOf<type>* entries, std::size_t count,
                                                               std::int32_t offset) {
    if constexpr (!corrected<type>) {
        return word_of<type>(entries, 1, count);
    } else {
        std::uint32_t word = 0;
        for (std::size_t t = 0; t < count; ++t) {
            word |= std::uint32_t{static_cast<std::uint8_t>(entries[t] - offset)} << (8 * t);
        }
        return word;
    }
}

// Rows [0, mc) of columns [0, kc) of a, as strips of mr rows: strip s holds
// group q's word of its mr rows at (s * groups + q) * mr, less the offset
// for the 8-bit routes. Rows past mc are zeros. Each row is read from start
// to end and its words go mr words apart into the strip, while the rows a
// few further on are asked for: a row's kc entries are only a few cache
// lines, too short a stream for the processor to fetch ahead by itself, and
// A is far from the caches when the product is large.
template <EntryType type, std::size_t mr>
void pack_a(const EntryOf<type>* a, std::size_t stride, std::size_t mc, std::size_t kc, std::int32_t offset,
            std::uint32_t* out) {
    constexpr std::size_t group = depth_group(type);
    const std::size_t full_groups = kc / group;
    const std::size_t tail = kc % group;
    const std::size_t groups = full_groups + (tail != 0);
    constexpr std::size_t rows_ahead = 4;
    for (std::size_t i0 = 0; i0 < mc; i0 += mr, out += mr * groups) {
        const std::size_t height = std::min(mr, mc - i0);
        for (std::size_t i = 0; i < mr; ++i) {
            std::uint32_t* words = out + i;
            if (i >= height) {
                for (std::size_t q = 0; q < groups; ++q) words[q * mr] = 0;
                continue;
            }
            const EntryOf<type>* row = a + (i0 + i) * stride;
            if (i0 + i + rows_ahead < mc) prefetch_row<type>(row + rows_ahead * stride, kc);
            for (std::size_t q = 0; q < full_groups; ++q) {
                const std::uint32_t word = group_word<type>(row + q * group);
                words[q * mr] = corrected<type> ? offset_word(word, offset) : word;
            }
            if (tail != 0) words[full_groups * mr] = partial_group_word<type>(row + full_groups * group, tail, offset);
        }
    }
}

// One group's word of each of the `width` columns from `rows` on, then zeros
// up to nr, adding the group's entries of each column to its sum where the
// route corrects them; constants where the caller can, as for A. `out` is
// the packing buffer and `sums` the corrections' buffer, neither of them B:
// said so, the 8-bit entries' loop is vectorised without overlap checks for
// each group.
template <EntryType type, std::size_t nr>
[[gnu::always_inline]] inline void pack_b_group(const EntryOf<type>* rows, std::size_t stride, std::size_t width,
                                                std::size_t count, std::uint32_t* __restrict out,
                                                std::uint32_t* __restrict sums) {
    std::size_t j = 0;
    for (; j < width; ++j) {
        out[j] = word_of<type>(rows + j, stride, count);
        if constexpr (corrected<type>) sums[j] += sum_of<type>(rows + j, stride, count);
    }
    for (; j < nr; ++j) out[j] = 0;
}

// Rows [0, kc) of columns [0, nc) of b, as strips of nr columns: strip s
// holds group q's word of its nr columns at (s * groups + q) * nr. Columns
// past nc are zeros. For 8-bit entries, corrections[j] is A's offset times
// the sum of column j. B is read a group of rows at a time, each from start
// to end, while the rows a few further on are asked for: read a strip at a
// time, every row of a strip is on a page of its own, which the processor
// does not fetch ahead across, and packing B took a tenth of tilecalc's
// multiply.
template <EntryType type, std::size_t nr>
void pack_b(const EntryOf<type>* b, std::size_t stride, std::size_t kc, std::size_t nc, std::int32_t offset,
            std::uint32_t* out, std::uint32_t* corrections) {
    constexpr std::size_t group = depth_group(type);
    const std::size_t full_groups = kc / group;
    const std::size_t groups = full_groups + (kc % group != 0);
    const std::size_t padded = parts(nc, nr) * nr;
    if constexpr (corrected<type>) std::fill_n(corrections, padded, 0u);
    constexpr std::size_t rows_ahead = 4;
    for (std::size_t q = 0; q < groups; ++q) {
        const EntryOf<type>* rows = b + q * group * stride;
        const std::size_t count = q < full_groups ? group : kc % group;
        for (std::size_t r = q * group + rows_ahead; r < std::min(kc, (q + 1) * group + rows_ahead); ++r) {
            prefetch_row<type>(b + r * stride, nc);
        }
        std::uint32_t* words = out + q * nr;
        for (std::size_t j0 = 0; j0 < nc; j0 += nr, words += groups * nr) {
            const std::size_t width = std::min(nr, nc - j0);
            if (width == nr && count == group) {
                pack_b_group<type, nr>(rows + j0, stride, nr, group, words, corrections + j0);
            } else {
                pack_b_group<type, nr>(rows + j0, stride, width, count, words, corrections + j0);
            }
        }
    }
    if constexpr (corrected<type>) {
        for (std::size_t j = 0; j < padded; ++j) corrections[j] *= static_cast<std::uint32_t>(offset);
    }
}

// Asks for the rows x columns block of C, which the micro-kernel wants only
// at the end, by when it can be in the first-level cache: a block of C takes
// a miss to memory on every panel, and its rows lie far apart.
[[gnu::always_inline]] inline void prefetch_c(const std::uint32_t* c, std::size_t stride, std::size_t rows,
                                              std::size_t columns) {
    for (std::size_t i = 0; i < rows; ++i) {
        __builtin_prefetch(c + i * stride);
        __builtin_prefetch(c + i * stride + columns - 1);
    }
}

// sums += `groups` words of one packed strip of A x one of B, the strips
// moved on past them. The mr x nr block of sums is held in mr x (nr / lanes)
// vectors; each step loads a word of every column of B and broadcasts a
// word of each row of A in turn.
template <class Ops, std::size_t mr, std::size_t nr>
[[gnu::always_inline]] inline void run_down_strips(typename Ops::Vector (&sums)[mr][nr / Ops::lanes],
                                                   std::size_t groups, const std::uint32_t*& a,
                                                   const std::uint32_t*& b) {
    using Vector = typename Ops::Vector;
    constexpr std::size_t lanes = Ops::lanes;
    constexpr std::size_t vectors = nr / lanes;
    for (std::size_t q = 0; q < groups; ++q) {
        Vector bv[vectors];
#pragma GCC unroll 4
        for (std::size_t v = 0; v < vectors; ++v) bv[v] = Ops::load(b + v * lanes);
#pragma GCC unroll 32
        for (std::size_t i = 0; i < mr; ++i) {
            const Vector ai = Ops::broadcast(a + i);
#pragma GCC unroll 4
            for (std::size_t v = 0; v < vectors; ++v) sums[i][v] = Ops::multiply_add(sums[i][v], ai, bv[v]);
        }
        a += mr;
        b += nr;
    }
}

// c (rows x columns, at most mr x nr) += block.
template <class Ops, std::size_t mr, std::size_t nr>
[[gnu::always_inline]] inline void add_to_c(const std::uint32_t (&block)[mr][nr], std::uint32_t* c,
                                            std::size_t stride, std::size_t rows, std::size_t columns) {
    constexpr std::size_t lanes = Ops::lanes;
    constexpr std::size_t vectors = nr / lanes;
    if (rows == mr && columns == nr) {
#pragma GCC unroll 32
        for (std::size_t i = 0; i < mr; ++i) {
#pragma GCC unroll 4
            for (std::size_t v = 0; v < vectors; ++v) {
                std::uint32_t* at = c + i * stride + v * lanes;
                Ops::store(at, Ops::add(Ops::load(at), Ops::load(&block[i][v * lanes])));
            }
        }
        return;
    }
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < columns; ++j) c[i * stride + j] += block[i][j];
    }
}

// c (rows x columns, at most mr x nr) += one packed strip of A x one of B,
// `groups` words deep, the sums in int32 lanes. The block starts from the
// corrections of its columns where the route has them. Not inlined: in the
// loops around it, their own values would take registers that the block of
// C needs.
template <class Ops, std::size_t mr, std::size_t nr, bool corrected>
[[gnu::noinline]] void micro_kernel(std::size_t groups, const std::uint32_t* a, const std::uint32_t* b,
                                    const std::uint32_t* corrections, std::uint32_t* c, std::size_t stride,
                                    std::size_t rows, std::size_t columns) {
    using Vector = typename Ops::Vector;
    constexpr std::size_t lanes = Ops::lanes;
    constexpr std::size_t vectors = nr / lanes;
    prefetch_c(c, stride, rows, columns);
    Vector sums[mr][vectors];
#pragma GCC unroll 32
    for (std::size_t i = 0; i < mr; ++i) {
#pragma GCC unroll 4
        for (std::size_t v = 0; v < vectors; ++v) {
            sums[i][v] = corrected ? Ops::load(corrections + v * lanes) : Ops::zero();
        }
    }
    run_down_strips<Ops, mr, nr>(sums, groups, a, b);
    // The sums reach C through a block in memory, which the empty asm makes
    // the compiler write before it reads: seeing them go straight to C on
    // one path, g++ 12 would keep a second copy of some of them on the stack
    // throughout the loop above.
    std::uint32_t block[mr][nr];
#pragma GCC unroll 32
    for (std::size_t i = 0; i < mr; ++i) {
#pragma GCC unroll 4
        for (std::size_t v = 0; v < vectors; ++v) Ops::store(&block[i][v * lanes], sums[i][v]);
    }
    asm("" : : "r"(block) : "memory");
    add_to_c<Ops, mr, nr>(block, c, stride, rows, columns);
}

// The same for the byte-pair routes: the registers hold 16-bit sums, run
// int16_groups deep at most and then widened into the int32 block in memory,
// which starts from the corrections. The 16-bit sums go to the widening
// through memory too, for the reason above, and the empty asm after each
// widening keeps the int32 block in memory: only the 16-bit sums take
// registers in the loop.
template <class Ops, std::size_t mr, std::size_t nr>
[[gnu::noinline]] void int16_micro_kernel(std::size_t groups, std::size_t int16_groups, const std::uint32_t* a,
                                          const std::uint32_t* b, const std::uint32_t* corrections,
                                          std::uint32_t* c, std::size_t stride, std::size_t rows,
                                          std::size_t columns) {
    using Vector = typename Ops::Vector;
    constexpr std::size_t lanes = Ops::lanes;
    constexpr std::size_t vectors = nr / lanes;
    prefetch_c(c, stride, rows, columns);
    std::uint32_t block[mr][nr];
#pragma GCC unroll 32
    for (std::size_t i = 0; i < mr; ++i) {
#pragma GCC unroll 4
        for (std::size_t v = 0; v < vectors; ++v) {
            Ops::store(&block[i][v * lanes], Ops::load(corrections + v * lanes));
        }
    }
    for (std::size_t done = 0; done < groups;) {
        const std::size_t steps = std::min(int16_groups, groups - done);
        Vector halves[mr][vectors];
#pragma GCC unroll 32
        for (std::size_t i = 0; i < mr; ++i) {
#pragma GCC unroll 4
            for (std::size_t v = 0; v < vectors; ++v) halves[i][v] = Ops::zero();
        }
        run_down_strips<Ops, mr, nr>(halves, steps, a, b);
        std::uint32_t halves_block[mr][nr];
#pragma GCC unroll 32
        for (std::size_t i = 0; i < mr; ++i) {
#pragma GCC unroll 4
            for (std::size_t v = 0; v < vectors; ++v) Ops::store(&halves_block[i][v * lanes], halves[i][v]);
        }
        asm("" : : "r"(halves_block) : "memory");
#pragma GCC unroll 32
        for (std::size_t i = 0; i < mr; ++i) {
#pragma GCC unroll 4
            for (std::size_t v = 0; v < vectors; ++v) {
                std::uint32_t* at = &block[i][v * lanes];
                Ops::store(at, Ops::widen_add(Ops::load(at), Ops::load(&halves_block[i][v * lanes])));
            }
        }
        asm("" : : "r"(block) : "memory");
        done += steps;
    }
    add_to_c<Ops, mr, nr>(block, c, stride, rows, columns);
}

// The whole product, BLIS's loop order: for each block of B's columns and
// depth, pack it; for each block of A's rows, pack it; then one strip of B
// stays in the first-level cache while every strip of the packed A passes
// it.
template <class Ops, Route route>
void blocked_multiply_add(const Product& product, const Workspace& workspace) {
    constexpr RouteInfo info_ = info(route);
    constexpr EntryType type = info_.entries;
    constexpr Blocking blocking = info_.blocking;
    constexpr std::size_t mr = blocking.mr;
    constexpr std::size_t nr = blocking.nr;
    constexpr std::size_t group = depth_group(type);
    static_assert(Ops::lanes == info_.lanes);
    using Entry = EntryOf<type>;
    const auto* a = static_cast<const Entry*>(product.a);
    const auto* b = static_cast<const Entry*>(product.b);
    auto* c = reinterpret_cast<std::uint32_t*>(product.c);
    for (std::size_t jc = 0; jc < product.n; jc += blocking.nc) {
        const std::size_t nc = std::min(blocking.nc, product.n - jc);
        for (std::size_t pc = 0; pc < product.k; pc += blocking.kc) {
            const std::size_t kc = std::min(blocking.kc, product.k - pc);
            const std::size_t groups = (kc + group - 1) / group;
            pack_b<type, nr>(b + pc * product.b_stride + jc, product.b_stride, kc, nc, product.a_offset,
                             workspace.packed_b, workspace.corrections);
            for (std::size_t ic = 0; ic < product.m; ic += blocking.mc) {
                const std::size_t mc = std::min(blocking.mc, product.m - ic);
                pack_a<type, mr>(a + ic * product.a_stride + pc, product.a_stride, mc, kc, product.a_offset,
                                 workspace.packed_a);
                for (std::size_t jr = 0; jr < nc; jr += nr) {
                    for (std::size_t ir = 0; ir < mc; ir += mr) {
                        const std::uint32_t* a_strip = workspace.packed_a + ir * groups;
                        const std::uint32_t* b_strip = workspace.packed_b + jr * groups;
                        const std::uint32_t* corrections = workspace.corrections + jr;
                        std::uint32_t* c_block = c + (ic + ir) * product.c_stride + jc + jr;
                        const std::size_t rows = std::min(mr, mc - ir), columns = std::min(nr, nc - jr);
                        if constexpr (info_.product == LaneProduct::byte_pairs) {
                            int16_micro_kernel<Ops, mr, nr>(groups, product.int16_groups, a_strip, b_strip,
                                                            corrections, c_block, product.c_stride, rows, columns);
                        } else {
                            micro_kernel<Ops, mr, nr, corrected<type>>(groups, a_strip, b_strip, corrections,
                                                                       c_block, product.c_stride, rows, columns);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace matkit::kernels
