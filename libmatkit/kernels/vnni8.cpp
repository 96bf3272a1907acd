// The vnni8 route: entries in -128..127 as int8, four of the depth in each
// 32-bit lane; a 12 x 32 block of C in 24 zmm registers, each step two
// vpdpbusd (AVX-512 VNNI) for each of its rows. vpdpbusd multiplies unsigned
// bytes by signed ones: A is packed less its lowest entry, and each block
// of C starts from that times the column sums of B.
#include <immintrin.h>

#include "blocked_kernel_headers.hpp"

// Everything from here on is compiled for AVX-512 VNNI, and all of it but the
// route's one entry point at the end has internal linkage.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vnni")

#include "blocked_kernel.hpp"
#include "zmm_ops.hpp"

namespace matkit::kernels {
namespace {

struct Vpdpbusd {
    // a: unsigned bytes (A less its offset), b: signed bytes (B).
    static __m512i multiply_add(__m512i sum, __m512i a, __m512i b) { return _mm512_dpbusd_epi32(sum, a, b); }
};
using Avx512VnniQuadOps = ZmmOps<Vpdpbusd>;

}  // namespace

void vnni8_multiply_add(const Product& product, const Workspace& workspace) {
    blocked_multiply_add<Avx512VnniQuadOps, Route::vnni8>(product, workspace);
}

}  // namespace matkit::kernels

#pragma GCC pop_options
