// tilecalc's local product, C += A x B exactly modulo 2^32, by one route.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "entries.hpp"
#include "routes.hpp"

namespace matkit::kernels {

// A route's kernel and its packing buffers, which it allocates once (their
// pages taken only as a product reaches them), for products of A and B
// whose entries lie in `ranges`. Its route must be one that this processor
// runs and that takes those ranges (dispatch.hpp): a byte-pair route given
// ranges that it cannot take throws std::invalid_argument.
class Kernel {
public:
    Kernel(Route route, OperandRanges ranges);

    // c (m x n) += a (m x k) x b (k x n), wrapping modulo 2^32. a and b hold
    // entries of the route's type (int32_t, int16_t or int8_t), row-major,
    // their rows a_stride and b_stride entries apart; c's rows are c_stride
    // ints apart.
    void multiply_add(const void* a, std::size_t a_stride, const void* b, std::size_t b_stride, std::int32_t* c,
                      std::size_t c_stride, std::size_t m, std::size_t n, std::size_t k);

    // Bytes of a kernel's packing buffers for the route.
    static std::size_t buffer_bytes(Route route);

private:
    MultiplyAdd multiply_add_;
    std::int32_t a_offset_;
    std::size_t int16_groups_;
    // Left unset: the packing writes every word that the multiply reads.
    std::unique_ptr<std::uint32_t[]> packed_a_;
    std::unique_ptr<std::uint32_t[]> packed_b_;
    std::unique_ptr<std::uint32_t[]> corrections_;
};

}  // namespace matkit::kernels
