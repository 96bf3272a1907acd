// The product of two matrices in this process's memory, on threads of its
// own: C (m x n) = A (m x k) x B (k x n), or C += A x B, each row-major with
// its own distance between rows, exact modulo 2^32 by the fastest route of
// the kernel that this processor runs and the entries allow.
#pragma once

#include <cstdint>
#include <string>

#include "block_product.hpp"
#include "matrix_form.hpp"

namespace matkit {

// The cores that this process may run on.
int default_threads();

// Returns why the product cannot be made (nothing is written to C then), or
// empty once C holds it. `threads` 0 takes default_threads().
std::string multiply_local(const kit::Shape& shape, const Operand& a, const Operand& b, std::int32_t* c,
                           std::int64_t c_stride, bool accumulate, int threads);

}  // namespace matkit
