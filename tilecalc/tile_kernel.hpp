// The local product of tilecalc: C += A x B on row-major blocks of 32-bit
// ints, in unsigned arithmetic so that every sum and product wraps modulo
// 2^32 as the kit's matrices do.
//
// TileKernel is cache-blocked: it copies a block of B into column strips of
// register width and a block of A into row strips of register height (zero
// padded at the edges), and a register-blocked micro-kernel multiplies one
// strip of each. The micro-kernel uses AVX2 where the build enables it and
// plain loops, which the compiler vectorises as far as the target allows,
// everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tilecalc {

// A row-major block of m x n ints whose rows lie `stride` ints apart.
struct ConstBlock {
    const std::int32_t* data;
    std::size_t stride;
};

struct Block {
    std::int32_t* data;
    std::size_t stride;
};

class TileKernel {
public:
    // Rows and columns of one register block.
    static constexpr std::size_t micro_rows = 6;
    static constexpr std::size_t micro_columns = 16;
    // The blocks of A (rows x depth) and B (depth x columns) that are packed
    // at a time: A's for the core's second-level cache, a strip of B for the
    // first-level one, the whole packed B for the shared cache.
    static constexpr std::size_t block_rows = 120;
    static constexpr std::size_t block_depth = 256;
    static constexpr std::size_t block_columns = 512;

    // Bytes of the packing buffers, which the constructor allocates once.
    static constexpr std::size_t buffer_bytes() {
        return 4 * (block_rows * block_depth + block_depth * block_columns);
    }

    TileKernel();

    // c (m x n) += a (m x k) x b (k x n).
    void multiply_add(ConstBlock a, ConstBlock b, Block c, std::size_t m, std::size_t n, std::size_t k);

    // The name of the micro-kernel this build uses, for reports.
    static const char* instruction_set();

private:
    std::vector<std::uint32_t> packed_a_;
    std::vector<std::uint32_t> packed_b_;
};

// The plain triple loop, for checking the fast kernel.
void reference_multiply_add(ConstBlock a, ConstBlock b, Block c, std::size_t m, std::size_t n, std::size_t k);

}  // namespace tilecalc
