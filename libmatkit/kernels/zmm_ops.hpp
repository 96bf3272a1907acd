// The vector operations of the zmm routes (16 lanes of 32 bits) but their
// multiply_add (and widen_add), which each route's Product gives. A zmm
// route's file includes this inside its target region (AVX512F at least), after
// <immintrin.h> and <cstddef>, beside blocked_kernel.hpp.
#pragma once

namespace matkit::kernels {
namespace {

template <class Product>
struct ZmmOps {
    using Vector = __m512i;
    static constexpr std::size_t lanes = 16;

    static Vector zero() { return _mm512_setzero_si512(); }
    static Vector load(const std::uint32_t* from) { return _mm512_loadu_si512(from); }
    static void store(std::uint32_t* to, Vector v) { _mm512_storeu_si512(to, v); }
    static Vector broadcast(const std::uint32_t* word) { return _mm512_set1_epi32(static_cast<int>(*word)); }
    static Vector add(Vector x, Vector y) { return _mm512_add_epi32(x, y); }
    static Vector multiply_add(Vector sum, Vector a, Vector b) { return Product::multiply_add(sum, a, b); }
    // The byte-pair routes' only.
    static Vector widen_add(Vector sum, Vector halves) { return Product::widen_add(sum, halves); }
};

}  // namespace
}  // namespace matkit::kernels
