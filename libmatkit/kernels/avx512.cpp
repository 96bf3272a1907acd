// The avx512 route: any int32 entries; a 12 x 32 block of C in 24 zmm
// registers, each step two vpmulld and two vpaddd for each of its rows.
#include <immintrin.h>

#include "blocked_kernel_headers.hpp"

// Everything from here on is compiled for AVX-512, and all of it but the
// route's one entry point at the end has internal linkage.
#pragma GCC push_options
#pragma GCC target("avx512f")

#include "blocked_kernel.hpp"
#include "zmm_ops.hpp"

namespace matkit::kernels {
namespace {

struct Vpmulld {
    static __m512i multiply_add(__m512i sum, __m512i a, __m512i b) {
        return _mm512_add_epi32(sum, _mm512_mullo_epi32(a, b));
    }
};
using Avx512Ops = ZmmOps<Vpmulld>;

}  // namespace

void avx512_multiply_add(const Product& product, const Workspace& workspace) {
    blocked_multiply_add<Avx512Ops, Route::avx512>(product, workspace);
}

}  // namespace matkit::kernels

#pragma GCC pop_options
