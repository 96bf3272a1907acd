// multiply_add_ceiling SECONDS [ROUTE]: the most multiply-adds that one core
// does by each route of tilecalc's kernel (or ROUTE alone), the ceiling of
// any kernel of that route: the instructions of its micro-kernel (a multiply
// and an add, or one dot-product instruction, for each of its 12 or 24
// independent sums a step; for the byte-pair routes vpmaddubsw and a 16-bit
// vpaddw, without the rare widening into 32 bits) with every operand in a
// register. Prints Gop/s, counting a multiply and an add per product of two
// entries whatever the instruction does, over the best of several rounds of
// about SECONDS / 5 each; "ROUTE ceiling not run here" for a route that this
// processor does not run.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dispatch.hpp"
#include "routes.hpp"

namespace {

namespace kernels = matkit::kernels;

#if defined(__x86_64__)

// ymm routes: sums in ymm0 to ymm11, two vectors of B in ymm12 and ymm13,
// one of A in ymm14 and a product in ymm15. zmm routes: sums in zmm0 to
// zmm23, B in zmm24 and zmm25, A in zmm26, a product in zmm27. Each step is
// the micro-kernel's instructions less its loads, written in assembly so
// that no sum leaves its register.
#define YMM_MUL_ADD(mul, s, b) mul " %%ymm" b ", %%ymm14, %%ymm15\n\tvpaddd %%ymm15, %%ymm" s ", %%ymm" s "\n\t"
#define YMM_MUL_ADDW(mul, s, b) mul " %%ymm" b ", %%ymm14, %%ymm15\n\tvpaddw %%ymm15, %%ymm" s ", %%ymm" s "\n\t"
#define YMM_DOT(dot, s, b) "%{vex%} " dot " %%ymm" b ", %%ymm14, %%ymm" s "\n\t"
#define ZMM_MUL_ADD(mul, s, b) mul " %%zmm" b ", %%zmm26, %%zmm27\n\tvpaddd %%zmm27, %%zmm" s ", %%zmm" s "\n\t"
#define ZMM_MUL_ADDW(mul, s, b) mul " %%zmm" b ", %%zmm26, %%zmm27\n\tvpaddw %%zmm27, %%zmm" s ", %%zmm" s "\n\t"
#define ZMM_DOT(dot, s, b) dot " %%zmm" b ", %%zmm26, %%zmm" s "\n\t"

#define TWELVE(step, op)                                                                                       \
    step(op, "0", "12") step(op, "1", "13") step(op, "2", "12") step(op, "3", "13") step(op, "4", "12")         \
        step(op, "5", "13") step(op, "6", "12") step(op, "7", "13") step(op, "8", "12") step(op, "9", "13")     \
            step(op, "10", "12") step(op, "11", "13")
#define TWENTY_FOUR(step, op)                                                                                  \
    step(op, "0", "24") step(op, "1", "25") step(op, "2", "24") step(op, "3", "25") step(op, "4", "24")         \
        step(op, "5", "25") step(op, "6", "24") step(op, "7", "25") step(op, "8", "24") step(op, "9", "25")     \
            step(op, "10", "24") step(op, "11", "25") step(op, "12", "24") step(op, "13", "25")                \
                step(op, "14", "24") step(op, "15", "25") step(op, "16", "24") step(op, "17", "25")            \
                    step(op, "18", "24") step(op, "19", "25") step(op, "20", "24") step(op, "21", "25")        \
                        step(op, "22", "24") step(op, "23", "25")

#define YMM_SETUP                                                                                              \
    "vpcmpeqd %%ymm12, %%ymm12, %%ymm12\n\t vpsrld $30, %%ymm12, %%ymm13\n\t vpsrld $29, %%ymm12, %%ymm14\n\t" \
    "vpxor %%xmm0, %%xmm0, %%xmm0\n\t"                                                                       \
    "vmovdqa %%ymm0, %%ymm1\n\t vmovdqa %%ymm0, %%ymm2\n\t vmovdqa %%ymm0, %%ymm3\n\t"                          \
    "vmovdqa %%ymm0, %%ymm4\n\t vmovdqa %%ymm0, %%ymm5\n\t vmovdqa %%ymm0, %%ymm6\n\t"                          \
    "vmovdqa %%ymm0, %%ymm7\n\t vmovdqa %%ymm0, %%ymm8\n\t vmovdqa %%ymm0, %%ymm9\n\t"                          \
    "vmovdqa %%ymm0, %%ymm10\n\t vmovdqa %%ymm0, %%ymm11\n\t"
#define YMM_CLOBBERS                                                                                           \
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",  \
        "xmm13", "xmm14", "xmm15", "cc"

#define ZMM_SETUP                                                                                              \
    "vpternlogd $0xff, %%zmm24, %%zmm24, %%zmm24\n\t vpsrld $30, %%zmm24, %%zmm25\n\t"                         \
    "vpsrld $29, %%zmm24, %%zmm26\n\t vpxord %%zmm0, %%zmm0, %%zmm0\n\t"                                      \
    "vmovdqa64 %%zmm0, %%zmm1\n\t vmovdqa64 %%zmm0, %%zmm2\n\t vmovdqa64 %%zmm0, %%zmm3\n\t"                    \
    "vmovdqa64 %%zmm0, %%zmm4\n\t vmovdqa64 %%zmm0, %%zmm5\n\t vmovdqa64 %%zmm0, %%zmm6\n\t"                    \
    "vmovdqa64 %%zmm0, %%zmm7\n\t vmovdqa64 %%zmm0, %%zmm8\n\t vmovdqa64 %%zmm0, %%zmm9\n\t"                    \
    "vmovdqa64 %%zmm0, %%zmm10\n\t vmovdqa64 %%zmm0, %%zmm11\n\t vmovdqa64 %%zmm0, %%zmm12\n\t"                 \
    "vmovdqa64 %%zmm0, %%zmm13\n\t vmovdqa64 %%zmm0, %%zmm14\n\t vmovdqa64 %%zmm0, %%zmm15\n\t"                 \
    "vmovdqa64 %%zmm0, %%zmm16\n\t vmovdqa64 %%zmm0, %%zmm17\n\t vmovdqa64 %%zmm0, %%zmm18\n\t"                 \
    "vmovdqa64 %%zmm0, %%zmm19\n\t vmovdqa64 %%zmm0, %%zmm20\n\t vmovdqa64 %%zmm0, %%zmm21\n\t"                 \
    "vmovdqa64 %%zmm0, %%zmm22\n\t vmovdqa64 %%zmm0, %%zmm23\n\t"
#define ZMM_CLOBBERS                                                                                           \
    YMM_CLOBBERS, "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25",     \
        "xmm26", "xmm27"

// Runs `steps` steps; returns a word of the sums (of the first, second and
// last), so that they are used.
#define STEPS_LOOP(setup, body, width, last, clobbers)                                                         \
    std::uint32_t check = 0;                                                                                   \
    asm volatile(setup "1:\n\t" body "dec %[steps]\n\t jnz 1b\n\t"                                              \
                       "vpaddd %%" width "1, %%" width "0, %%" width "0\n\t"                                    \
                       "vpaddd %%" width last ", %%" width "0, %%" width "0\n\t"                                \
                       "vmovd %%xmm0, %[check]\n\t vzeroupper"                                                 \
                 : [steps] "+r"(steps), [check] "=r"(check)                                                    \
                 :                                                                                             \
                 : clobbers);                                                                                  \
    return check
#define YMM_LOOP(body) STEPS_LOOP(YMM_SETUP, body, "ymm", "11", YMM_CLOBBERS)
#define ZMM_LOOP(body) STEPS_LOOP(ZMM_SETUP, body, "zmm", "23", ZMM_CLOBBERS)

std::uint32_t avx2_steps(long steps) { YMM_LOOP(TWELVE(YMM_MUL_ADD, "vpmulld")); }
std::uint32_t avx2_16_steps(long steps) { YMM_LOOP(TWELVE(YMM_MUL_ADD, "vpmaddwd")); }
std::uint32_t avx2_8_steps(long steps) { YMM_LOOP(TWELVE(YMM_MUL_ADDW, "vpmaddubsw")); }
std::uint32_t avx_vnni16_steps(long steps) { YMM_LOOP(TWELVE(YMM_DOT, "vpdpwssd")); }
std::uint32_t avx_vnni8_steps(long steps) { YMM_LOOP(TWELVE(YMM_DOT, "vpdpbusd")); }
[[gnu::target("avx512f")]] std::uint32_t avx512_steps(long steps) { ZMM_LOOP(TWENTY_FOUR(ZMM_MUL_ADD, "vpmulld")); }
[[gnu::target("avx512f,avx512bw")]] std::uint32_t avx512bw_8_steps(long steps) {
    ZMM_LOOP(TWENTY_FOUR(ZMM_MUL_ADDW, "vpmaddubsw"));
}
[[gnu::target("avx512f")]] std::uint32_t vnni16_steps(long steps) { ZMM_LOOP(TWENTY_FOUR(ZMM_DOT, "vpdpwssd")); }
[[gnu::target("avx512f")]] std::uint32_t vnni8_steps(long steps) { ZMM_LOOP(TWENTY_FOUR(ZMM_DOT, "vpdpbusd")); }

#endif

// The portable route's twelve sums in the compiler's vectors of the baseline
// target (four lanes of SSE2, which has no 32-bit multiply: the compiler
// makes one of two pmuludq and shuffles); the empty asm statements make it believe that the operands
// change, so that it can neither hoist the multiplies out of the loop nor
// share them between sums.
using Vector = std::uint32_t __attribute__((vector_size(16)));

std::uint32_t portable_steps(long steps) {
    Vector b0 = Vector{} + 3, b1 = Vector{} + 5, a = Vector{} + 7;
    Vector s[12] = {};
    for (long step = 0; step < steps; ++step) {
        asm volatile("" : "+x"(b0), "+x"(b1));
        for (int i = 0; i < 6; ++i) {
            asm volatile("" : "+x"(a));
            s[2 * i] += a * b0;
            s[2 * i + 1] += a * b1;
        }
    }
    Vector total = {};
    for (const Vector& sum : s) total += sum;
    return total[0];
}

struct Ceiling {
    std::uint32_t (*run_steps)(long);
    // A multiply and an add for each product of two entries, per step.
    double operations_per_step;
};

// Operations per step: sums x lanes x products per lane x 2.
Ceiling ceiling_of(kernels::Route route) {
    switch (route) {
        case kernels::Route::portable:
            return {portable_steps, 12 * 4 * 2};
#if defined(__x86_64__)
        case kernels::Route::avx2:
            return {avx2_steps, 12 * 8 * 2};
        case kernels::Route::avx2_16:
            return {avx2_16_steps, 12 * 8 * 2 * 2};
        case kernels::Route::avx2_8:
            return {avx2_8_steps, 12 * 8 * 4 * 2};
        case kernels::Route::avx512:
            return {avx512_steps, 24 * 16 * 2};
        case kernels::Route::avx512bw_8:
            return {avx512bw_8_steps, 24 * 16 * 4 * 2};
        case kernels::Route::avx_vnni16:
            return {avx_vnni16_steps, 12 * 8 * 2 * 2};
        case kernels::Route::avx_vnni8:
            return {avx_vnni8_steps, 12 * 8 * 4 * 2};
        case kernels::Route::vnni16:
            return {vnni16_steps, 24 * 16 * 2 * 2};
        case kernels::Route::vnni8:
            return {vnni8_steps, 24 * 16 * 4 * 2};
#else
        default:
            break;
#endif
    }
    return {portable_steps, 12 * 4 * 2};
}

void measure(kernels::Route route, double seconds) {
    const Ceiling ceiling = ceiling_of(route);
    long steps = 1 << 20;
    double best = 0;
    std::uint32_t keep = 0;
    auto now = [] { return std::chrono::steady_clock::now(); };
    const auto begin = now();
    for (int round = 0; std::chrono::duration<double>(now() - begin).count() < seconds || round < 5; ++round) {
        const auto start = now();
        keep += ceiling.run_steps(steps);
        const double elapsed = std::chrono::duration<double>(now() - start).count();
        best = std::max(best, ceiling.operations_per_step * static_cast<double>(steps) / elapsed / 1e9);
        if (elapsed < seconds / 5) steps *= 2;
    }
    std::printf("%s ceiling %.2f Gop/s (check %u)\n", kernels::info(route).name, best, keep);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: multiply_add_ceiling SECONDS [ROUTE]\n");
        return 1;
    }
    const double seconds = std::atof(argv[1]);
    const kernels::RouteSet runnable = kernels::runnable_routes();
    for (std::size_t r = 0; r < kernels::route_count; ++r) {
        const auto route = static_cast<kernels::Route>(r);
        if (argc == 3 && std::strcmp(argv[2], kernels::info(route).name) != 0) continue;
        if (runnable.contains(route)) {
            measure(route, seconds);
        } else {
            std::printf("%s ceiling not run here\n", kernels::info(route).name);
        }
    }
    return 0;
}
