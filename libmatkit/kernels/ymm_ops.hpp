// The vector operations of the ymm routes (8 lanes of 32 bits) but their
// multiply_add (and widen_add), which each route's Product gives. A ymm
// route's file includes this inside its target region (AVX2 at least), after
// <immintrin.h> and <cstddef>, beside blocked_kernel.hpp.
#pragma once

namespace matkit::kernels {
namespace {

template <class Product>
struct YmmOps {
    using Vector = __m256i;
    static constexpr std::size_t lanes = 8;

    static Vector zero() { return _mm256_setzero_si256(); }
    static Vector load(const std::uint32_t* from) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)); }
    static void store(std::uint32_t* to, Vector v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v); }
    static Vector broadcast(const std::uint32_t* word) { return _mm256_set1_epi32(static_cast<int>(*word)); }
    static Vector add(Vector x, Vector y) { return _mm256_add_epi32(x, y); }
    static Vector multiply_add(Vector sum, Vector a, Vector b) { return Product::multiply_add(sum, a, b); }
    // The byte-pair routes' only.
    static Vector widen_add(Vector sum, Vector halves) { return Product::widen_add(sum, halves); }
};

}  // namespace
}  // namespace matkit::kernels
