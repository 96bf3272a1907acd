// The avx2-8 route: entries in -128..127 as int8, four of the depth in each
// 32-bit lane, where A and B keep each pair of products within int16
// (byte_pairs.hpp); a 6 x 16 block of C as twelve ymm registers of 16-bit
// sums, each step two vpmaddubsw and two vpaddw for each of its rows, widened
// into the int32 block (vpmaddwd by ones, vpaddd) before a sum could
// overflow. vpmaddubsw multiplies unsigned bytes by signed ones: A is packed
// less its lowest entry, and each block of C starts from that times the
// column sums of B.
#include <immintrin.h>

#include "blocked_kernel_headers.hpp"

// Everything from here on is compiled for AVX2, and all of it but the
// route's one entry point at the end has internal linkage.
#pragma GCC push_options
#pragma GCC target("avx2")

#include "blocked_kernel.hpp"
#include "ymm_ops.hpp"

namespace matkit::kernels {
namespace {

struct Vpmaddubsw {
    // a: unsigned bytes (A less its offset), b: signed bytes (B).
    static __m256i multiply_add(__m256i halves, __m256i a, __m256i b) {
        return _mm256_add_epi16(halves, _mm256_maddubs_epi16(a, b));
    }
    static __m256i widen_add(__m256i sum, __m256i halves) {
        return _mm256_add_epi32(sum, _mm256_madd_epi16(halves, _mm256_set1_epi16(1)));
    }
};
using Avx2BytePairOps = YmmOps<Vpmaddubsw>;

}  // namespace

void avx2_8_multiply_add(const Product& product, const Workspace& workspace) {
    blocked_multiply_add<Avx2BytePairOps, Route::avx2_8>(product, workspace);
}

}  // namespace matkit::kernels

#pragma GCC pop_options
