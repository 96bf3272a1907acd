// The portable route: any int32 entries in plain loops, which the compiler
// vectorises as far as the baseline of the target allows. It runs on every
// processor, and it is what every other route is checked against.
#include "blocked_kernel.hpp"
#include "plain_ops.hpp"

namespace matkit::kernels {

void portable_multiply_add(const Product& product, const Workspace& workspace) {
    blocked_multiply_add<PlainOpsOf<Route::portable>, Route::portable>(product, workspace);
}

}  // namespace matkit::kernels
