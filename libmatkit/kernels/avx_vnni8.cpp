// The avx-vnni8 route: entries in -128..127 as int8, four of the depth in
// each 32-bit lane; a 6 x 16 block of C in twelve ymm registers, each step
// two vpdpbusd (the VEX form of AVX-VNNI) for each of its rows. vpdpbusd
// multiplies unsigned bytes by signed ones: A is packed less its lowest
// entry, and each block of C starts from that times the column sums of B.
#include <immintrin.h>

#include "blocked_kernel_headers.hpp"

// Everything from here on is compiled for AVX-VNNI, and all of it but the
// route's one entry point at the end has internal linkage.
#pragma GCC push_options
#pragma GCC target("avx2,avxvnni")

#include "blocked_kernel.hpp"
#include "ymm_ops.hpp"

namespace matkit::kernels {
namespace {

struct VexVpdpbusd {
    // a: unsigned bytes (A less its offset), b: signed bytes (B).
    static __m256i multiply_add(__m256i sum, __m256i a, __m256i b) { return _mm256_dpbusd_avx_epi32(sum, a, b); }
};
using AvxVnniQuadOps = YmmOps<VexVpdpbusd>;

}  // namespace

void avx_vnni8_multiply_add(const Product& product, const Workspace& workspace) {
    blocked_multiply_add<AvxVnniQuadOps, Route::avx_vnni8>(product, workspace);
}

}  // namespace matkit::kernels

#pragma GCC pop_options
