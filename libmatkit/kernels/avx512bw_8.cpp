// The avx512bw-8 route, for processors with AVX-512 but no VNNI: entries in
// -128..127 as int8, four of the depth in each 32-bit lane, where A and B
// keep each pair of products within int16 (byte_pairs.hpp); a 12 x 32 block
// of C as 24 zmm registers of 16-bit sums, each step two vpmaddubsw and two
// vpaddw (AVX-512BW) for each of its rows, widened into the int32 block
// (vpmaddwd by ones, vpaddd) before a sum could overflow. vpmaddubsw
// multiplies unsigned bytes by signed ones: A is packed less its lowest
// entry, and each block of C starts from that times the column sums of B.
#include <immintrin.h>

#include "blocked_kernel_headers.hpp"

// Everything from here on is compiled for AVX-512BW, and all of it but the
// route's one entry point at the end has internal linkage.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")

#include "blocked_kernel.hpp"
#include "zmm_ops.hpp"

namespace matkit::kernels {
namespace {

struct Vpmaddubsw {
    // a: unsigned bytes (A less its offset), b: signed bytes (B).
    static __m512i multiply_add(__m512i halves, __m512i a, __m512i b) {
        return _mm512_add_epi16(halves, _mm512_maddubs_epi16(a, b));
    }
    static __m512i widen_add(__m512i sum, __m512i halves) {
        return _mm512_add_epi32(sum, _mm512_madd_epi16(halves, _mm512_set1_epi16(1)));
    }
};
using Avx512BytePairOps = ZmmOps<Vpmaddubsw>;

}  // namespace

void avx512bw_8_multiply_add(const Product& product, const Workspace& workspace) {
    blocked_multiply_add<Avx512BytePairOps, Route::avx512bw_8>(product, workspace);
}

}  // namespace matkit::kernels

#pragma GCC pop_options
