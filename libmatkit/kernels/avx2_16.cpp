// The avx2-16 route: entries in -32768..32767 as int16, two of the depth in
// each 32-bit lane; a 6 x 16 block of C in twelve ymm registers, each step
// two vpmaddwd and two vpaddd for each of its rows. vpmaddwd's one overflow,
// all four inputs -32768, gives 0x80000000: 2^31, exact modulo 2^32.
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

struct Vpmaddwd {
    static __m256i multiply_add(__m256i sum, __m256i a, __m256i b) {
        return _mm256_add_epi32(sum, _mm256_madd_epi16(a, b));
    }
};
using Avx2PairOps = YmmOps<Vpmaddwd>;

}  // namespace

void avx2_16_multiply_add(const Product& product, const Workspace& workspace) {
    blocked_multiply_add<Avx2PairOps, Route::avx2_16>(product, workspace);
}

}  // namespace matkit::kernels

#pragma GCC pop_options
