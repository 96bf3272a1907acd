// spancalc: C = A x B for square matrices of one fixed order. Every process
// computes one contiguous span of the entries of C; the processes send no
// messages and meet only in the three files. Each element of A and B is
// fetched with its own single-int MPI_File_read_at at the moment the dot
// product needs it, and each entry of C is written as soon as it is computed:
// this per-element access is what the program is for.
#include <mpi.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "matrix_file.hpp"
#include "mpi_kit.hpp"
#include "problem.hpp"
#include "run_names.hpp"
#include "sparing_wait.hpp"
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

// A process whose span cannot be finished tells every other one, so that
// the run ends soon rather than when the last span would have: each process
// listens for that word from the start and looks for it after every entry.
// A run that goes well sends no message at all.
class GiveUps {
public:
    GiveUps(int rank, int size) : rank_(rank), size_(size) {
        MPI_Irecv(&heard_, 1, MPI_INT, MPI_ANY_SOURCE, tag, MPI_COMM_WORLD, &listening_);
    }

    bool someone_gave_up() {
        if (!heard_one_) MPI_Test(&listening_, &heard_one_, MPI_STATUS_IGNORE);
        return heard_one_ != 0;
    }

    void tell_everyone() {
        gave_up_ = true;
        for (int other = 0; other < size_; ++other) {
            if (other == rank_) continue;
            telling_.emplace_back();
            MPI_Isend(&word_, 1, MPI_INT, other, tag, MPI_COMM_WORLD, &telling_.back());
        }
    }

    // Every word sent is received and the listening ends, on every process
    // alike: each one expects a word from every other process that gave up.
    void settle() {
        const int gave_up_elsewhere = kit::sum_everywhere(gave_up_ ? 1 : 0) - (gave_up_ ? 1 : 0);
        if (gave_up_elsewhere == 0) {
            MPI_Cancel(&listening_);
            MPI_Wait(&listening_, MPI_STATUS_IGNORE);
        } else {
            kit::wait_sparingly(listening_, MPI_STATUS_IGNORE, kit::Urgency::collection);
            for (int more = 1; more < gave_up_elsewhere; ++more) {
                kit::receive_sparingly(&heard_, 1, MPI_INT, MPI_ANY_SOURCE, tag, MPI_STATUS_IGNORE,
                                       kit::Urgency::collection);
            }
        }
        for (MPI_Request& request : telling_) kit::wait_sparingly(request, MPI_STATUS_IGNORE, kit::Urgency::collection);
        telling_.clear();
    }

private:
    static constexpr int tag = 1;
    const int rank_, size_;
    int heard_ = 0, heard_one_ = 0;
    const int word_ = 1;
    bool gave_up_ = false;
    MPI_Request listening_ = MPI_REQUEST_NULL;
    std::vector<MPI_Request> telling_;
};

// What went wrong in a read or write of `name`: the system's reason where
// the MPI library left it in errno, else what the call's count showed.
std::string access_problem(const std::string& name, const char* otherwise) {
    if (errno != 0) return kit::system_problem(name, errno);
    return name + ": " + otherwise;
}

bool read_cell(MPI_File file, MPI_Offset offset, std::int32_t& cell) {
    errno = 0;
    return kit::read_ints_at(file, offset, &cell, 1);
}

// Computes and writes the entries of the span in ascending order, printing
// the line of each diagonal entry after its write. Stops at the first read
// or write that fails, which it returns, or when another process has given
// up, and returns an empty text then.
std::string compute_span(Span span, MPI_File a, MPI_File b, MPI_File c, int rank, const std::string& host,
                         GiveUps& give_ups) {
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
            if (!read_cell(a, a_offset, a_cell)) return access_problem(fnameA, "a read came back short");
            if (!read_cell(b, b_offset, b_cell)) return access_problem(fnameB, "a read came back short");
            sum = kit::wrapping_add(sum, kit::wrapping_mul(a_cell, b_cell));
        }
        const std::int32_t c_cell = sum;
        errno = 0;
        if (!kit::write_ints_at(c, kit::element_offset(order, row - 1, column - 1), &c_cell, 1)) {
            return access_problem(fnameC, "a write failed");
        }
        if (row == column) kit::print_line("[%s]: Node %d, for entry %d computed a value of %d\n", host.c_str(), rank, i, sum);
        if (give_ups.someone_gave_up()) return {};
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    kit::MpiSession mpi(argc, argv);
    const int rank = mpi.rank();

    // Refuse before touching anything when the launcher started separate
    // runs or a file cannot serve.
    if (!kit::launched_as_one_job(program, mpi.size())) return 1;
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

    // A process whose span failed tells the others, which stop too; the
    // lowest one that failed says why for all.
    GiveUps give_ups(rank, mpi.size());
    const std::string span_problem = compute_span(span, a.get(), b.get(), c.get(), rank, host, give_ups);
    if (!span_problem.empty()) give_ups.tell_everyone();
    give_ups.settle();
    if (!kit::all_ok_lowest_failing_rank_reports(program, kit::seen_on_process(rank, span_problem))) return 1;

    a.close();
    b.close();
    return kit::close_everywhere(program, c, fnameC) ? 0 : 1;
}
