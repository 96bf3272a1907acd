// The vnni16 route: entries in -32768..32767 as int16, two of the depth in
// each 32-bit lane; a 12 x 32 block of C in 24 zmm registers, each step two
// vpdpwssd (AVX-512 VNNI) for each of its rows. The instruction wraps, so
// even (-32768)^2 twice is exact modulo 2^32.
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

struct Vpdpwssd {
    static __m512i multiply_add(__m512i sum, __m512i a, __m512i b) { return _mm512_dpwssd_epi32(sum, a, b); }
};
using Avx512VnniPairOps = ZmmOps<Vpdpwssd>;

}  // namespace

void vnni16_multiply_add(const Product& product, const Workspace& workspace) {
    blocked_multiply_add<Avx512VnniPairOps, Route::vnni16>(product, workspace);
}

}  // namespace matkit::kernels

#pragma GCC pop_options
