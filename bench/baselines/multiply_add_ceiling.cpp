// multiply_add_ceiling SECONDS: the most 32-bit multiply-adds one core does,
// the ceiling of any integer product kernel: the instructions of tilecalc's
// micro-kernel (twelve vector multiplies and twelve vector adds a step, on
// twelve independent sums) with every operand in a register. Prints Gop/s,
// counting a multiply and an add per term, over the best of several rounds
// of about SECONDS / 5 each.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

#if defined(__AVX2__)
#define CEILING_NAME "AVX2"
constexpr int lanes = 8;

// Steps of twelve vpmulld and twelve vpaddd on twelve independent sums
// (ymm0 to ymm11) of two vectors of B (ymm12, ymm13) times one of A (ymm14),
// with the product in ymm15: the micro-kernel's instructions less its loads.
// Written in assembly so that no sum leaves its register.
std::uint32_t run_steps(long steps) {
    std::uint32_t check = 0;
    asm volatile(
        "vpcmpeqd %%ymm12, %%ymm12, %%ymm12\n\t"
        "vpsrld $30, %%ymm12, %%ymm13\n\t"
        "vpsrld $29, %%ymm12, %%ymm14\n\t"
        "vpxor %%ymm0, %%ymm0, %%ymm0\n\t"
        "vmovdqa %%ymm0, %%ymm1\n\t vmovdqa %%ymm0, %%ymm2\n\t vmovdqa %%ymm0, %%ymm3\n\t"
        "vmovdqa %%ymm0, %%ymm4\n\t vmovdqa %%ymm0, %%ymm5\n\t vmovdqa %%ymm0, %%ymm6\n\t"
        "vmovdqa %%ymm0, %%ymm7\n\t vmovdqa %%ymm0, %%ymm8\n\t vmovdqa %%ymm0, %%ymm9\n\t"
        "vmovdqa %%ymm0, %%ymm10\n\t vmovdqa %%ymm0, %%ymm11\n\t"
        "1:\n\t"
        "vpmulld %%ymm12, %%ymm14, %%ymm15\n\t vpaddd %%ymm15, %%ymm0, %%ymm0\n\t"
        "vpmulld %%ymm13, %%ymm14, %%ymm15\n\t vpaddd %%ymm15, %%ymm1, %%ymm1\n\t"
        "vpmulld %%ymm12, %%ymm14, %%ymm15\n\t vpaddd %%ymm15, %%ymm2, %%ymm2\n\t"
        "vpmulld %%ymm13, %%ymm14, %%ymm15\n\t vpaddd %%ymm15, %%ymm3, %%ymm3\n\t"
        "vpmulld %%ymm12, %%ymm14, %%ymm15\n\t vpaddd %%ymm15, %%ymm4, %%ymm4\n\t"
        "vpmulld %%ymm13, %%ymm14, %%ymm15\n\t vpaddd %%ymm15, %%ymm5, %%ymm5\n\t"
        "vpmulld %%ymm12, %%ymm14, %%ymm15\n\t vpaddd %%ymm15, %%ymm6, %%ymm6\n\t"
        "vpmulld %%ymm13, %%ymm14, %%ymm15\n\t vpaddd %%ymm15, %%ymm7, %%ymm7\n\t"
        "vpmulld %%ymm12, %%ymm14, %%ymm15\n\t vpaddd %%ymm15, %%ymm8, %%ymm8\n\t"
        "vpmulld %%ymm13, %%ymm14, %%ymm15\n\t vpaddd %%ymm15, %%ymm9, %%ymm9\n\t"
        "vpmulld %%ymm12, %%ymm14, %%ymm15\n\t vpaddd %%ymm15, %%ymm10, %%ymm10\n\t"
        "vpmulld %%ymm13, %%ymm14, %%ymm15\n\t vpaddd %%ymm15, %%ymm11, %%ymm11\n\t"
        "dec %[steps]\n\t"
        "jnz 1b\n\t"
        "vpaddd %%ymm1, %%ymm0, %%ymm0\n\t vpaddd %%ymm11, %%ymm0, %%ymm0\n\t"
        "vmovd %%xmm0, %[check]\n\t"
        "vzeroupper"
        : [steps] "+r"(steps), [check] "=r"(check)
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
          "xmm12", "xmm13", "xmm14", "xmm15", "cc");
    return check;
}

#else
#define CEILING_NAME "portable"
constexpr int lanes = 8;

// The same twelve sums in the compiler's vectors; the empty asm statements
// make it believe that the operands change, so that it can neither hoist the
// multiplies out of the loop nor share them between sums.
using Vector = std::uint32_t __attribute__((vector_size(32)));

std::uint32_t run_steps(long steps) {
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
#endif

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc == 2 ? std::atof(argv[1]) : 2.0;
    long steps = 1 << 20;
    double best = 0;
    std::uint32_t keep = 0;
    auto now = [] { return std::chrono::steady_clock::now(); };
    const auto begin = now();
    for (int round = 0; std::chrono::duration<double>(now() - begin).count() < seconds || round < 5; ++round) {
        const auto start = now();
        keep += run_steps(steps);
        const double elapsed = std::chrono::duration<double>(now() - start).count();
        const double rate = 2.0 * 12 * lanes * steps / elapsed / 1e9;
        if (rate > best) best = rate;
        if (elapsed < seconds / 5) steps *= 2;
    }
    std::printf("%s ceiling %.2f Gop/s (check %u)\n", CEILING_NAME, best, keep);
    return 0;
}
