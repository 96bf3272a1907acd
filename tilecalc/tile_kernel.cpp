#include "tile_kernel.hpp"

#include <algorithm>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace tilecalc {

namespace {

constexpr std::size_t mr = TileKernel::micro_rows;
constexpr std::size_t nr = TileKernel::micro_columns;
static_assert(TileKernel::block_rows % mr == 0 && TileKernel::block_columns % nr == 0);

// Rows [0, kc) of columns [0, nc) of b, as strips of nr columns: strip s holds
// row p's nr ints at s*kc*nr + p*nr. Columns past nc are zeros.
void pack_b(ConstBlock b, std::size_t kc, std::size_t nc, std::uint32_t* out) {
    for (std::size_t j0 = 0; j0 < nc; j0 += nr) {
        const std::size_t width = std::min(nr, nc - j0);
        for (std::size_t p = 0; p < kc; ++p) {
            const std::int32_t* row = b.data + p * b.stride + j0;
            std::size_t j = 0;
            for (; j < width; ++j) out[j] = static_cast<std::uint32_t>(row[j]);
            for (; j < nr; ++j) out[j] = 0;
            out += nr;
        }
    }
}

// Rows [0, mc) of columns [0, kc) of a, as strips of mr rows: strip s holds
// column p's mr ints at s*kc*mr + p*mr. Rows past mc are zeros.
void pack_a(ConstBlock a, std::size_t mc, std::size_t kc, std::uint32_t* out) {
    for (std::size_t i0 = 0; i0 < mc; i0 += mr) {
        const std::size_t height = std::min(mr, mc - i0);
        for (std::size_t p = 0; p < kc; ++p) {
            std::size_t i = 0;
            for (; i < height; ++i) out[i] = static_cast<std::uint32_t>(a.data[(i0 + i) * a.stride + p]);
            for (; i < mr; ++i) out[i] = 0;
            out += mr;
        }
    }
}

// Adds the rows x columns corner of a full register block to c.
void add_part(const std::uint32_t (&block)[mr][nr], std::uint32_t* c, std::size_t stride, std::size_t rows,
              std::size_t columns) {
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < columns; ++j) c[i * stride + j] += block[i][j];
    }
}

#if defined(__AVX2__)

constexpr const char* micro_kernel_name = "AVX2";

// c (rows x columns, at most mr x nr) += one packed strip of A x one of B.
// Twelve accumulators hold the mr x nr block; each step of p multiplies two
// vectors of B by mr broadcast ints of A.
void micro_kernel(std::size_t kc, const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* c,
                  std::size_t stride, std::size_t rows, std::size_t columns) {
    // This block of C is wanted only at the end, by when it can be in the
    // first-level cache: a block of C takes a miss to memory on every
    // panel, and its rows lie far apart.
    for (std::size_t i = 0; i < rows; ++i) {
        _mm_prefetch(reinterpret_cast<const char*>(c + i * stride), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(c + i * stride + columns - 1), _MM_HINT_T0);
    }
    __m256i c00 = _mm256_setzero_si256(), c01 = _mm256_setzero_si256();
    __m256i c10 = _mm256_setzero_si256(), c11 = _mm256_setzero_si256();
    __m256i c20 = _mm256_setzero_si256(), c21 = _mm256_setzero_si256();
    __m256i c30 = _mm256_setzero_si256(), c31 = _mm256_setzero_si256();
    __m256i c40 = _mm256_setzero_si256(), c41 = _mm256_setzero_si256();
    __m256i c50 = _mm256_setzero_si256(), c51 = _mm256_setzero_si256();
    for (std::size_t p = 0; p < kc; ++p) {
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 8));
        __m256i ai = _mm256_set1_epi32(static_cast<int>(a[0]));
        c00 = _mm256_add_epi32(c00, _mm256_mullo_epi32(ai, b0));
        c01 = _mm256_add_epi32(c01, _mm256_mullo_epi32(ai, b1));
        ai = _mm256_set1_epi32(static_cast<int>(a[1]));
        c10 = _mm256_add_epi32(c10, _mm256_mullo_epi32(ai, b0));
        c11 = _mm256_add_epi32(c11, _mm256_mullo_epi32(ai, b1));
        ai = _mm256_set1_epi32(static_cast<int>(a[2]));
        c20 = _mm256_add_epi32(c20, _mm256_mullo_epi32(ai, b0));
        c21 = _mm256_add_epi32(c21, _mm256_mullo_epi32(ai, b1));
        ai = _mm256_set1_epi32(static_cast<int>(a[3]));
        c30 = _mm256_add_epi32(c30, _mm256_mullo_epi32(ai, b0));
        c31 = _mm256_add_epi32(c31, _mm256_mullo_epi32(ai, b1));
        ai = _mm256_set1_epi32(static_cast<int>(a[4]));
        c40 = _mm256_add_epi32(c40, _mm256_mullo_epi32(ai, b0));
        c41 = _mm256_add_epi32(c41, _mm256_mullo_epi32(ai, b1));
        ai = _mm256_set1_epi32(static_cast<int>(a[5]));
        c50 = _mm256_add_epi32(c50, _mm256_mullo_epi32(ai, b0));
        c51 = _mm256_add_epi32(c51, _mm256_mullo_epi32(ai, b1));
        a += mr;
        b += nr;
    }
    const __m256i sums[mr][2] = {{c00, c01}, {c10, c11}, {c20, c21}, {c30, c31}, {c40, c41}, {c50, c51}};
    if (rows == mr && columns == nr) {
        for (std::size_t i = 0; i < mr; ++i) {
            for (std::size_t half = 0; half < 2; ++half) {
                auto* at = reinterpret_cast<__m256i*>(c + i * stride + 8 * half);
                _mm256_storeu_si256(at, _mm256_add_epi32(_mm256_loadu_si256(at), sums[i][half]));
            }
        }
        return;
    }
    std::uint32_t block[mr][nr];
    for (std::size_t i = 0; i < mr; ++i) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&block[i][0]), sums[i][0]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&block[i][8]), sums[i][1]);
    }
    add_part(block, c, stride, rows, columns);
}

#else

constexpr const char* micro_kernel_name = "portable";

// The same register block in plain loops; the inner loop over nr columns is
// what the compiler vectorises.
void micro_kernel(std::size_t kc, const std::uint32_t* a, const std::uint32_t* b, std::uint32_t* c,
                  std::size_t stride, std::size_t rows, std::size_t columns) {
    std::uint32_t block[mr][nr] = {};
    for (std::size_t p = 0; p < kc; ++p) {
        for (std::size_t i = 0; i < mr; ++i) {
            const std::uint32_t ai = a[i];
            for (std::size_t j = 0; j < nr; ++j) block[i][j] += ai * b[j];
        }
        a += mr;
        b += nr;
    }
    add_part(block, c, stride, rows, columns);
}

#endif

}  // namespace

TileKernel::TileKernel() : packed_a_(block_rows * block_depth), packed_b_(block_depth * block_columns) {}

const char* TileKernel::instruction_set() { return micro_kernel_name; }

void TileKernel::multiply_add(ConstBlock a, ConstBlock b, Block c, std::size_t m, std::size_t n, std::size_t k) {
    auto* c_data = reinterpret_cast<std::uint32_t*>(c.data);
    for (std::size_t jc = 0; jc < n; jc += block_columns) {
        const std::size_t nc = std::min(block_columns, n - jc);
        for (std::size_t pc = 0; pc < k; pc += block_depth) {
            const std::size_t kc = std::min(block_depth, k - pc);
            pack_b({b.data + pc * b.stride + jc, b.stride}, kc, nc, packed_b_.data());
            for (std::size_t ic = 0; ic < m; ic += block_rows) {
                const std::size_t mc = std::min(block_rows, m - ic);
                pack_a({a.data + ic * a.stride + pc, a.stride}, mc, kc, packed_a_.data());
                // One strip of B stays in the first-level cache while every
                // strip of the packed A block passes it.
                for (std::size_t jr = 0; jr < nc; jr += nr) {
                    for (std::size_t ir = 0; ir < mc; ir += mr) {
                        micro_kernel(kc, packed_a_.data() + ir * kc, packed_b_.data() + jr * kc,
                                     c_data + (ic + ir) * c.stride + jc + jr, c.stride, std::min(mr, mc - ir),
                                     std::min(nr, nc - jr));
                    }
                }
            }
        }
    }
}

void reference_multiply_add(ConstBlock a, ConstBlock b, Block c, std::size_t m, std::size_t n, std::size_t k) {
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            std::uint32_t sum = static_cast<std::uint32_t>(c.data[i * c.stride + j]);
            for (std::size_t p = 0; p < k; ++p) {
                sum += static_cast<std::uint32_t>(a.data[i * a.stride + p]) *
                       static_cast<std::uint32_t>(b.data[p * b.stride + j]);
            }
            c.data[i * c.stride + j] = static_cast<std::int32_t>(sum);
        }
    }
}

}  // namespace tilecalc
