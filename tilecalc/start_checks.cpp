#include "start_checks.hpp"

#include <string>

#include "matrix_file.hpp"
#include "mpi_kit.hpp"
#include "product_file.hpp"
#include "plan.hpp"
#include "problem.hpp"

namespace tilecalc {
namespace {

// What every process can tell alike from its command line.
std::string start_problem(const Invocation& invocation, const kit::RunNames& names) {
    if (!invocation.problem.empty()) return invocation.problem;
    if (names.n < 1 || names.n > largest_order) {
        return "size " + std::to_string(names.n) + " is outside 1 to " + std::to_string(largest_order);
    }
    return {};
}

// Every process reads A and B and writes C, so each looks at them itself: on
// a cluster its host may not see what rank 0 sees. Nothing is changed.
std::string files_problem(const kit::RunNames& names, int rank, InputIdentities& inputs) {
    std::string problem = input_problem(names.a, names.n, inputs.a);
    if (problem.empty()) problem = input_problem(names.b, names.n, inputs.b);
    if (problem.empty()) problem = product_target_problem(names.c);
    if (problem.empty()) problem = kit::same_file_problem(names.c, {names.a, names.b});
    return kit::seen_on_process(rank, problem);
}

}  // namespace

bool run_can_start(const Invocation& invocation, const kit::RunNames& names, int rank, InputIdentities& inputs) {
    const std::string problem = start_problem(invocation, names);
    if (!problem.empty()) {
        if (rank == 0) kit::report_problem(program, problem);
        return false;
    }
    return kit::all_ok_lowest_failing_rank_reports(program, files_problem(names, rank, inputs));
}

}  // namespace tilecalc
