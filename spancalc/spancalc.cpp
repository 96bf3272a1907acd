// spancalc: C = A x B for square matrices of one fixed order. Every process
// computes one contiguous span of the entries of C; the processes send no
// messages and meet only in the three files. Each element of A and B is
// fetched with its own single-int MPI_File_read_at at the moment the dot
// product needs it, and each entry of C is written as soon as it is computed:
// this per-element access is what the program is for.
#include <mpi.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "matrix_file.hpp"
#include "mpi_kit.hpp"
#include "problem.hpp"
#include "run_names.hpp"
#include "wrapping.hpp"

// The one place that fixes the order. The test build compiles the same source
// with a small order given on the compiler's command line.
#ifndef SPANCALC_ORDER
#define SPANCALC_ORDER 1000
#endif

namespace {

constexpr const char* program = "spancalc";

constexpr int order = SPANCALC_ORDER;
constexpr int entries = order * order;
constexpr int last_index = entries - 1;
constexpr MPI_Offset file_bytes = kit::matrix_bytes(order);
static_assert(order > 0 && order <= 23170, "every byte offset must fit a 32-bit int");

// The matrix file names for the size text of the order, "A1000.bin" and so on.
const std::string order_text = std::to_string(order);
const kit::RunNames fixed_names = kit::run_names(order_text);
const std::string& fnameA = fixed_names.a;
const std::string& fnameB = fixed_names.b;
const std::string& fnameC = fixed_names.c;

// Entry indexes first to last, both included; empty when first > last.
struct Span {
    int first;
    int last;
};

// Every rank gets entries / size entries; the last rank takes the remainder
// too, and so everything when there are more ranks than entries.
Span span_of(int rank, int size) {
    const int length = entries / size;
    const int first = length * rank;
    const int last = rank == size - 1 ? last_index : length * (rank + 1) - 1;
    return {first, last};
}

// C must exist beforehand, since it is opened without being created.
std::string c_file_problem() {
    std::string problem = kit::writable_file_problem(fnameC);
    struct stat info {};
    if (!problem.empty() && lstat(fnameC.c_str(), &info) != 0) {
        problem += " (it is not created here: rawfill C " + order_text + " makes one)";
    }
    return problem;
}

// Checked on rank 0 before any collective open, so that a run that cannot
// work leaves every file as it was.
std::string files_problem() {
    std::string problem = kit::input_matrix_problem(fnameA, order);
    if (problem.empty()) problem = kit::input_matrix_problem(fnameB, order);
    if (problem.empty()) problem = c_file_problem();
    if (problem.empty()) problem = kit::same_file_problem(fnameC, {fnameA, fnameB});
    return problem;
}

// Computes and writes the entries of the span in ascending order, printing
// the line of each diagonal entry after its write. Stops at the first read or
// write that fails, so that the caller can refuse the whole product.
bool compute_span(Span span, MPI_File a, MPI_File b, MPI_File c, int rank, const std::string& host) {
    for (int i = span.first; i <= span.last; ++i) {
        const int row = i / order + 1;     // counts from 1
        const int column = i % order + 1;  // counts from 1
        std::int32_t sum = 0;
        std::int32_t a_cell = 0;
        std::int32_t b_cell = 0;
        for (int k = 0; k < order; ++k) {
            // Along row - 1 of A, 4 bytes a step; down column - 1 of B, a row a step.
            const MPI_Offset a_offset = kit::element_offset(order, row - 1, k);
            const MPI_Offset b_offset = kit::element_offset(order, k, column - 1);
            if (!kit::read_ints_at(a, a_offset, &a_cell, 1)) return false;
            if (!kit::read_ints_at(b, b_offset, &b_cell, 1)) return false;
            sum = kit::wrapping_add(sum, kit::wrapping_mul(a_cell, b_cell));
        }
        const std::int32_t c_cell = sum;
        if (!kit::write_ints_at(c, kit::element_offset(order, row - 1, column - 1), &c_cell, 1)) return false;
        if (row == column) kit::print_line("[%s]: Node %d, for entry %d computed a value of %d\n", host.c_str(), rank, i, sum);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    kit::MpiSession mpi(argc, argv);
    const int rank = mpi.rank();

    // Refuse before touching anything when a file cannot serve.
    if (!kit::all_ok_rank0_reports(program, rank == 0 ? files_problem() : "")) return 1;

    kit::MpiFile a;
    kit::MpiFile b;
    kit::MpiFile c;
    if (!kit::open_everywhere(program, a, fnameA, MPI_MODE_RDONLY)) return 1;
    if (!kit::open_everywhere(program, b, fnameB, MPI_MODE_RDONLY)) return 1;
    if (!kit::open_everywhere(program, c, fnameC, MPI_MODE_RDWR)) return 1;
    if (!kit::set_size_everywhere(program, c, fnameC, file_bytes)) return 1;
    const std::string host = kit::processor_name();

    const Span span = span_of(rank, mpi.size());
    kit::print_line("Node %d initializing, will be working on entries %d through %d. \n", rank, span.first, span.last);

    // Every process says whether its whole span went well; the lowest one
    // whose span did not says so for all.
    const bool computed = compute_span(span, a.get(), b.get(), c.get(), rank, host);
    const std::string span_problem =
        computed ? "" : kit::seen_on_process(rank, fnameC + ": not every entry could be computed and written (a read of " +
                                                       fnameA + " or " + fnameB + " or a write failed); it does not hold the product");
    if (!kit::all_ok_lowest_failing_rank_reports(program, span_problem)) return 1;

    a.close();
    b.close();
    c.close();
    return 0;
}
