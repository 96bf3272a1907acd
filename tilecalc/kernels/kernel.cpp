/*
 * Holds the packing buffers of one route, sized from the route alone, and passes each product with
 * them to that route's function through a table.
 */
#include "kernel.hpp"

#include "route_kernels.hpp"

namespace tilecalc::kernels {

namespace {

using MultiplyAdd = void (*)(const Product&, const Workspace&);

// Indexed by Route. Elsewhere than on x86-64 only the portable route is
// built, and it is the only one that runs.
constexpr MultiplyAdd route_functions[route_count] = {
#if defined(__x86_64__)
    portable_multiply_add,   avx2_multiply_add,      avx2_16_multiply_add, avx512_multiply_add,
    avx_vnni16_multiply_add, avx_vnni8_multiply_add, vnni16_multiply_add,  vnni8_multiply_add,
#else
    portable_multiply_add,
#endif
};

}  // namespace

Kernel::Kernel(Route route)
    : route_(route),
      packed_a_(packed_a_words(route)),
      packed_b_(packed_b_words(route)),
      corrections_(correction_words(route)) {}

// The sizes count 32-bit words, hence the 4; the terms must match the constructor's three buffers.
std::size_t Kernel::buffer_bytes(Route route) {
    return 4 * (packed_a_words(route) + packed_b_words(route) + correction_words(route));
}

// Adds to c without clearing it. Each call repacks into the same buffers, so calls on one Kernel
// must not overlap.
void Kernel::multiply_add(const void* a, std::size_t a_stride, const void* b, std::size_t b_stride, std::int32_t* c,
                          std::size_t c_stride, std::size_t m, std::size_t n, std::size_t k) {
    // Elsewhere than on x86-64 the table's entries past the first are null, so route_ must be
    // portable there.
    route_functions[static_cast<std::size_t>(route_)]({a, a_stride, b, b_stride, c, c_stride, m, n, k},
                                                      {packed_a_.data(), packed_b_.data(), corrections_.data()});
}

}  // namespace tilecalc::kernels
