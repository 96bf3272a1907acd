// The kernels' vector operations in plain loops, lane for lane as the
// instructions define them: the portable route's own, and the stand-in with
// which the tests run every other route's packing, loops and edges on any
// processor, each with its route's vector width and products.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "routes.hpp"

namespace tilecalc::kernels {
namespace {

// vpmulld + vpaddd: one 32-bit product, its low 32 bits.
struct WordProduct {
    static std::uint32_t multiply_add(std::uint32_t sum, std::uint32_t a, std::uint32_t b) { return sum + a * b; }
};

// vpmaddwd + vpaddd, vpdpwssd: the products of the two signed 16-bit halves,
// wrapping (so (-32768)^2 twice gives 2^31, exact modulo 2^32).
struct PairProduct {
    static std::uint32_t half(std::uint32_t word, int which) {
        return static_cast<std::uint32_t>(static_cast<std::int16_t>(word >> (16 * which)));
    }
    static std::uint32_t multiply_add(std::uint32_t sum, std::uint32_t a, std::uint32_t b) {
        return sum + half(a, 0) * half(b, 0) + half(a, 1) * half(b, 1);
    }
};

// vpdpbusd: the products of the four bytes, unsigned in a and signed in b.
struct QuadProduct {
    static std::uint32_t multiply_add(std::uint32_t sum, std::uint32_t a, std::uint32_t b) {
        for (int t = 0; t < 4; ++t) {
            const auto unsigned_byte = static_cast<std::uint32_t>(static_cast<std::uint8_t>(a >> (8 * t)));
            const auto signed_byte = static_cast<std::uint32_t>(static_cast<std::int8_t>(b >> (8 * t)));
            sum += unsigned_byte * signed_byte;
        }
        return sum;
    }
};

template <std::size_t Lanes, class Lane>
struct PlainOps {
    using Vector = std::array<std::uint32_t, Lanes>;
    static constexpr std::size_t lanes = Lanes;

    static Vector zero() { return {}; }
    static Vector load(const std::uint32_t* from) {
        Vector v;
        for (std::size_t l = 0; l < Lanes; ++l) v[l] = from[l];
        return v;
    }
    static void store(std::uint32_t* to, const Vector& v) {
        for (std::size_t l = 0; l < Lanes; ++l) to[l] = v[l];
    }
    static Vector broadcast(const std::uint32_t* word) {
        Vector v;
        v.fill(*word);
        return v;
    }
    static Vector add(Vector x, const Vector& y) {
        for (std::size_t l = 0; l < Lanes; ++l) x[l] += y[l];
        return x;
    }
    static Vector multiply_add(Vector sum, const Vector& a, const Vector& b) {
        for (std::size_t l = 0; l < Lanes; ++l) sum[l] = Lane::multiply_add(sum[l], a[l], b[l]);
        return sum;
    }
};

template <EntryType type>
using LaneProductOf = std::conditional_t<type == EntryType::int8, QuadProduct,
                                         std::conditional_t<type == EntryType::int16, PairProduct, WordProduct>>;

// A route's operations, in plain loops.
template <Route route>
using PlainOpsOf = PlainOps<info(route).lanes, LaneProductOf<info(route).entries>>;

}  // namespace
}  // namespace tilecalc::kernels
