// The avx2 route: any int32 entries; a 6 x 16 block of C in twelve ymm
// registers, each step two vpmulld and two vpaddd for each of its rows.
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

struct Vpmulld {
    static __m256i multiply_add(__m256i sum, __m256i a, __m256i b) {
        return _mm256_add_epi32(sum, _mm256_mullo_epi32(a, b));
    }
};
using Avx2Ops = YmmOps<Vpmulld>;

}  // namespace

void avx2_multiply_add(const Product& product, const Workspace& workspace) {
    blocked_multiply_add<Avx2Ops, Route::avx2>(product, workspace);
}

}  // namespace matkit::kernels

#pragma GCC pop_options
