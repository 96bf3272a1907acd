// tilecalc's local product, C += A x B exactly modulo 2^32, by one route.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "routes.hpp"

namespace tilecalc::kernels {

// A route's kernel and its packing buffers, which it allocates once. Its
// route must be one that this processor runs (dispatch.hpp).
class Kernel {
public:
    explicit Kernel(Route route);

    // c (m x n) += a (m x k) x b (k x n), wrapping modulo 2^32. a and b hold
    // entries of the route's type (int32_t, int16_t or int8_t), row-major,
    // their rows a_stride and b_stride entries apart; c's rows are c_stride
    // ints apart.
    void multiply_add(const void* a, std::size_t a_stride, const void* b, std::size_t b_stride, std::int32_t* c,
                      std::size_t c_stride, std::size_t m, std::size_t n, std::size_t k);

    Route route() const { return route_; }
    // "AVX-512 VNNI kernel, 8-bit entries", for reports.
    const char* report_name() const { return info(route_).report_name; }

    // Bytes of a kernel's packing buffers for the route.
    static std::size_t buffer_bytes(Route route);

private:
    Route route_;
    std::vector<std::uint32_t> packed_a_;
    std::vector<std::uint32_t> packed_b_;
    std::vector<std::uint32_t> corrections_;
};

}  // namespace tilecalc::kernels
