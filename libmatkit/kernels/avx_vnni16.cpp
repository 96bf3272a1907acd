// The avx-vnni16 route: entries in -32768..32767 as int16, two of the depth
// in each 32-bit lane; a 6 x 16 block of C in twelve ymm registers, each
// step two vpdpwssd (the VEX form of AVX-VNNI) for each of its rows. The
// instruction wraps, so even (-32768)^2 twice is exact modulo 2^32.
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

struct VexVpdpwssd {
    static __m256i multiply_add(__m256i sum, __m256i a, __m256i b) { return _mm256_dpwssd_avx_epi32(sum, a, b); }
};
using AvxVnniPairOps = YmmOps<VexVpdpwssd>;

}  // namespace

void avx_vnni16_multiply_add(const Product& product, const Workspace& workspace) {
    blocked_multiply_add<AvxVnniPairOps, Route::avx_vnni16>(product, workspace);
}

}  // namespace matkit::kernels

#pragma GCC pop_options
