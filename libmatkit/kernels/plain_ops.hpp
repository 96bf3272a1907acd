// The kernels' vector operations in plain loops, lane for lane as the
// instructions define them: the portable route's own, and the stand-in with
// which the tests run every other route's packing, loops and edges on any
// processor, each with its route's vector width and products.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "routes.hpp"

namespace matkit::kernels {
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

// vpmaddubsw + vpaddw: in each 16-bit half of the lane, the two products of
// unsigned bytes of a by signed bytes of b, their sum saturated to int16 as
// vpmaddubsw does, added to the half wrapping modulo 2^16 as vpaddw does; and
// vpmaddwd by ones + vpaddd: the two halves, as int16, added to an int32 sum.
struct BytePairProduct {
    static std::uint32_t multiply_add(std::uint32_t halves, std::uint32_t a, std::uint32_t b) {
        std::uint32_t sums = 0;
        for (int h = 0; h < 2; ++h) {
            std::int32_t pair = 0;
            for (int t = 2 * h; t < 2 * h + 2; ++t) {
                pair += static_cast<std::uint8_t>(a >> (8 * t)) * static_cast<std::int8_t>(b >> (8 * t));
            }
            const std::int32_t saturated = std::clamp(pair, std::int32_t{INT16_MIN}, std::int32_t{INT16_MAX});
            const auto half = static_cast<std::uint16_t>((halves >> (16 * h)) + static_cast<std::uint32_t>(saturated));
            sums |= std::uint32_t{half} << (16 * h);
        }
        return sums;
    }
    static std::uint32_t widen_add(std::uint32_t sum, std::uint32_t halves) {
        return sum + static_cast<std::uint32_t>(static_cast<std::int16_t>(halves)) +
               static_cast<std::uint32_t>(static_cast<std::int16_t>(halves >> 16));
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
    static Vector widen_add(Vector sum, const Vector& halves) {
        for (std::size_t l = 0; l < Lanes; ++l) sum[l] = Lane::widen_add(sum[l], halves[l]);
        return sum;
    }
};

template <LaneProduct product>
using LaneProductOf = std::conditional_t<
    product == LaneProduct::word, WordProduct,
    std::conditional_t<product == LaneProduct::pairs, PairProduct,
                       std::conditional_t<product == LaneProduct::quads, QuadProduct, BytePairProduct>>>;

// A route's operations, in plain loops.
template <Route route>
using PlainOpsOf = PlainOps<info(route).lanes, LaneProductOf<info(route).product>>;

}  // namespace
}  // namespace matkit::kernels
