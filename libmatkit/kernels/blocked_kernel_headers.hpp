// Every header that blocked_kernel.hpp and the ops of the routes use. A
// route's file includes this before its target region: a header first
// included inside that region would have its inline functions compiled for
// the route's instruction set, and the linker could keep that copy for code
// that runs on any processor.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "route_kernels.hpp"
#include "routes.hpp"
