// What a distributed multiply did, filled in as its phases end: the plan
// (the shape, the grid, the hosts), the route of the kernel, and the time of
// each phase, each from the moment all processes start it until all have
// finished it. The same on every process.
#pragma once

#include <algorithm>
#include <vector>

#include "matrix_form.hpp"
#include "routes.hpp"
#include "setup_agreement.hpp"

namespace matkit {

struct RunRecord {
    kit::Shape shape;
    kit::ElementType a_type = kit::ElementType::int32;
    kit::ElementType b_type = kit::ElementType::int32;
    int processes = 0;
    int grid_rows = 0;
    int grid_columns = 0;
    HostFacts hosts;
    kernels::Route route = kernels::Route::portable;
    // Some process runs a faster route for these entries than the fastest
    // that every process runs.
    bool held_back = false;
    double setup_seconds = 0;  // rank 0's, from the call until the read, and for C's scratch file after it
    double read_seconds = 0;
    std::vector<double> multiply_seconds;  // each multiply's, one after one set-up
    double write_seconds = 0;
};

// The median of some times; 0 for none.
inline double median_of(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

}  // namespace matkit
