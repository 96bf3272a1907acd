// What kernel.cpp hands to a route's own code: the operands of one product
// and the packing buffers, and the one function of each route's file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace matkit::kernels {

// c (m x n) += a (m x k) x b (k x n), row-major; a and b hold the route's
// entry type, their rows a_stride and b_stride entries apart. The 8-bit
// routes pack A less a_offset, at most every entry of A, so that its
// entries are unsigned bytes; the byte-pair routes widen their 16-bit sums
// after at most int16_groups groups of the depth (byte_pairs.hpp).
struct Product {
    const void* a;
    std::size_t a_stride;
    const void* b;
    std::size_t b_stride;
    std::int32_t* c;
    std::size_t c_stride;
    std::size_t m;
    std::size_t n;
    std::size_t k;
    std::int32_t a_offset;
    std::size_t int16_groups;
};

// Room for one packed block of A (mc x kc entries) and of B (kc x nc), in
// 32-bit words of a depth group each, and for a correction of each of the
// nc columns of C (the 8-bit routes' column sums of B times A's offset).
struct Workspace {
    std::uint32_t* packed_a;
    std::uint32_t* packed_b;
    std::uint32_t* corrections;
};

using MultiplyAdd = void (*)(const Product& product, const Workspace& workspace);

// Each is compiled for its route's instruction set and may be called only
// on a processor that runs it. Elsewhere than on x86-64 only the portable
// route is built; the others' entry points are null, and never run.
void portable_multiply_add(const Product& product, const Workspace& workspace);
#if defined(__x86_64__)
void avx2_multiply_add(const Product& product, const Workspace& workspace);
void avx2_16_multiply_add(const Product& product, const Workspace& workspace);
void avx2_8_multiply_add(const Product& product, const Workspace& workspace);
void avx512_multiply_add(const Product& product, const Workspace& workspace);
void avx512bw_8_multiply_add(const Product& product, const Workspace& workspace);
void avx_vnni16_multiply_add(const Product& product, const Workspace& workspace);
void avx_vnni8_multiply_add(const Product& product, const Workspace& workspace);
void vnni16_multiply_add(const Product& product, const Workspace& workspace);
void vnni8_multiply_add(const Product& product, const Workspace& workspace);
#else
inline constexpr MultiplyAdd avx2_multiply_add = nullptr;
inline constexpr MultiplyAdd avx2_16_multiply_add = nullptr;
inline constexpr MultiplyAdd avx2_8_multiply_add = nullptr;
inline constexpr MultiplyAdd avx512_multiply_add = nullptr;
inline constexpr MultiplyAdd avx512bw_8_multiply_add = nullptr;
inline constexpr MultiplyAdd avx_vnni16_multiply_add = nullptr;
inline constexpr MultiplyAdd avx_vnni8_multiply_add = nullptr;
inline constexpr MultiplyAdd vnni16_multiply_add = nullptr;
inline constexpr MultiplyAdd vnni8_multiply_add = nullptr;
#endif

}  // namespace matkit::kernels
