// cellfarm: C = A x B, one entry at a time. The master (rank 0) reads a row
// of A and a row of the transposed-B file for each entry and hands them to
// whichever worker (ranks 2 and up) asks; the collector (rank 1) writes each
// result into C. All of it goes through files opened by every process.
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "matrix_file.hpp"
#include "mpi_kit.hpp"
#include "transpose.hpp"
#include "wrapping.hpp"

namespace {

constexpr const char* program = "cellfarm";

// Above this order the byte offset of a row, r*n*4, no longer fits in an int.
constexpr int largest_order = 23170;

struct RunNames {
    bool has_size = false;
    int n = 0;
    std::string a, b, c, bt;
};

// The size text is copied into every name exactly as typed.
RunNames run_names(int argc, char** argv) {
    RunNames names;
    if (argc < 2) return names;
    const char* size_text = argv[1];
    names.has_size = true;
    names.n = kit::order_of(size_text);
    names.a = kit::matrix_file_name("A", size_text, ".bin");
    names.b = kit::matrix_file_name("B", size_text, ".bin");
    names.c = kit::matrix_file_name("C", size_text, ".bin");
    names.bt = kit::matrix_file_name("BT", size_text, ".txt");
    return names;
}

// A problem that a process other than rank 0 found says where it was seen.
std::string on_process(int rank, const std::string& problem) {
    if (problem.empty() || rank == 0) return problem;
    return problem + " (on process " + std::to_string(rank) + ")";
}

// The scratch file is written and removed by name, so anything else under
// that name (a directory, a link to some other file) stays untouched.
std::string scratch_name_problem(const std::string& bt_name) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(bt_name, error);
    if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) return {};
    return bt_name + ": is in the way of the scratch file, and not a regular file";
}

// Why this process cannot take part in the run, or empty. Every process
// opens A and C, so each looks for them itself: on a cluster its host may not
// see what rank 0 sees. Only rank 0 reads B. Nothing is changed by looking.
std::string run_problem(const RunNames& names, int rank, int processes) {
    if (processes < 3) {
        return "needs at least 3 processes (a master, a collector and a worker), not " +
               std::to_string(processes);
    }
    if (!names.has_size) return "no size given; usage: mpirun -np N cellfarm SIZE";
    if (names.n < 1 || names.n > largest_order) {
        return "size " + std::to_string(names.n) + " is outside 1 to " + std::to_string(largest_order);
    }
    std::string problem = kit::input_matrix_problem(names.a, names.n);
    if (problem.empty() && rank == 0) problem = kit::input_matrix_problem(names.b, names.n);
    if (problem.empty()) problem = kit::writable_file_problem(names.c);
    if (problem.empty() && rank == 0) problem = scratch_name_problem(names.bt);
    return on_process(rank, problem);
}

// Allocated once from n on every process, whatever its role.
struct Buffers {
    explicit Buffers(int n) : order(2 * n + 1), result(2), column(n) {}
    std::vector<std::int32_t> order;   // work order or stop order: k, row of A, row of BT
    std::vector<std::int32_t> result;  // result message: k, C[r][c]
    std::vector<std::int32_t> column;  // one column of B during the transpose
};

std::string mpi_error_text(int code) {
    char text[MPI_MAX_ERROR_STRING] = {};
    int length = 0;
    MPI_Error_string(code, text, &length);
    return text;
}

// A collective file call's outcome, agreed by all ranks. When it failed
// anywhere, rank 0 names the file once.
bool succeeded_everywhere(int rank, int code, const std::string& file, const char* what) {
    const std::string why = code == MPI_SUCCESS ? "failed on another process" : mpi_error_text(code);
    return kit::every_rank_managed(code == MPI_SUCCESS, rank, program, file + ": " + what + ": " + why);
}

// Rank 0 writes the transposed-B file between its two framing lines; then
// every process makes sure that it sees the whole file before the collective
// open, which would not return if it failed on some processes only. A file
// that not all can use is removed.
bool transposed_b_ready(int rank, const RunNames& names, std::vector<std::int32_t>& column) {
    std::string problem;
    if (rank == 0) {
        std::printf("We are performing the tranpose of B\n");
        std::fflush(stdout);
        problem = kit::write_transposed_b(names.b, names.bt, names.n, column);
        if (problem.empty()) {
            std::printf("Transpose of B complete\n");
            std::fflush(stdout);
        }
    }
    bool ready = kit::root_finds_no_problem(rank, program, problem);
    if (ready) {
        problem = on_process(rank, kit::input_matrix_problem(names.bt, names.n));
        ready = kit::no_rank_finds_a_problem(rank, program, problem);
    }
    if (!ready && rank == 0) std::remove(names.bt.c_str());
    return ready;
}

// Row `row` of a matrix file of order n into `into`, n ints at byte row*n*4.
bool read_row(MPI_File file, int n, int row, std::int32_t* into) {
    return kit::read_ints_at(file, static_cast<MPI_Offset>(row) * n * 4, into, n);
}

void print_progress(int handed_out, int entries) {
    // In single precision: the figures printed are those of that arithmetic.
    const float percent = static_cast<float>(handed_out) * 100.0f / static_cast<float>(entries);
    std::printf("Loop number is %d, program is %3.2f percent done.\n", handed_out,
                static_cast<double>(percent));
    std::fflush(stdout);
}

// Hands out entries 0 to n*n-1 in order, each to the worker that asks next,
// then stops every worker. False if a row could not be read; the run still
// goes to its end so that no process waits forever.
bool run_master(int rank, int processes, const RunNames& names, Buffers& buffers, MPI_File a,
                MPI_File bt) {
    std::printf("Master node (%d) says hi \n", rank);
    std::fflush(stdout);
    const int n = names.n;
    const int entries = n * n;
    std::int32_t* order = buffers.order.data();
    bool a_read = true, bt_read = true;
    for (int k = 0; k < entries; ++k) {
        int run_flag = 0;
        MPI_Status request;
        MPI_Recv(&run_flag, 1, MPI_INT, MPI_ANY_SOURCE, kit::tag(kit::Tag::work_request),
                 MPI_COMM_WORLD, &request);
        order[0] = k;
        a_read = read_row(a, n, k / n, order + 1) && a_read;
        bt_read = read_row(bt, n, k % n, order + 1 + n) && bt_read;
        MPI_Send(order, 2 * n + 1, MPI_INT, request.MPI_SOURCE, kit::tag(kit::Tag::work_order),
                 MPI_COMM_WORLD);
        const int handed_out = k + 1;
        if (handed_out % n == 0 && handed_out < entries) print_progress(handed_out, entries);
    }
    order[0] = entries;
    for (int worker = 2; worker < processes; ++worker) {
        MPI_Send(order, 2 * n + 1, MPI_INT, worker, kit::tag(kit::Tag::work_order), MPI_COMM_WORLD);
    }
    // Each worker's last request is the one its stop order answers; it is
    // received so that no message is left unmatched at the end.
    for (int worker = 2; worker < processes; ++worker) {
        int run_flag = 0;
        MPI_Recv(&run_flag, 1, MPI_INT, MPI_ANY_SOURCE, kit::tag(kit::Tag::work_request),
                 MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
    for (const auto& [read, name] : {std::pair{a_read, &names.a}, std::pair{bt_read, &names.bt}}) {
        if (!read) kit::report_problem(program, *name + ": not every row could be read");
    }
    return a_read && bt_read;
}

// Writes the n*n results, in whatever order they come, each at its own place.
bool run_collector(int n, Buffers& buffers, MPI_File c, const std::string& c_name) {
    std::int32_t* result = buffers.result.data();
    bool all_written = true;
    for (int written = 0; written < n * n; ++written) {
        MPI_Recv(result, 2, MPI_INT, MPI_ANY_SOURCE, kit::tag(kit::Tag::result), MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        const MPI_Offset offset = static_cast<MPI_Offset>(result[0]) * 4;
        all_written = kit::write_ints_at(c, offset, &result[1], 1) && all_written;
    }
    if (!all_written) kit::report_problem(program, c_name + ": could not write every entry");
    return all_written;
}

// Asks for work until a stop order (an index of n*n or more) comes.
void run_worker(int rank, int n, const std::string& processor, Buffers& buffers) {
    const int entries = n * n;
    const int run_flag = 1;
    std::int32_t* order = buffers.order.data();
    std::int32_t* result = buffers.result.data();
    int computed = 0;
    for (;;) {
        MPI_Send(&run_flag, 1, MPI_INT, 0, kit::tag(kit::Tag::work_request), MPI_COMM_WORLD);
        MPI_Recv(order, 2 * n + 1, MPI_INT, 0, kit::tag(kit::Tag::work_order), MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        if (order[0] >= entries) break;
        result[0] = order[0];
        result[1] = kit::wrapping_dot(order + 1, order + 1 + n, static_cast<std::size_t>(n));
        MPI_Send(result, 2, MPI_INT, 1, kit::tag(kit::Tag::result), MPI_COMM_WORLD);
        ++computed;
    }
    std::printf("\n[%s]: Node (%d), received %d entries to work on, from master node (0)\n",
                processor.c_str(), rank, computed);
    std::fflush(stdout);
}

// Rank 0 is the master, rank 1 the collector, every other rank a worker.
bool run_role(int rank, int processes, const RunNames& names, const std::string& processor,
              Buffers& buffers, const kit::MpiFile& a, const kit::MpiFile& bt, const kit::MpiFile& c) {
    if (rank == 0) return run_master(rank, processes, names, buffers, a.get(), bt.get());
    if (rank == 1) return run_collector(names.n, buffers, c.get(), names.c);
    run_worker(rank, names.n, processor, buffers);
    return true;
}

// Rank 0 removes the scratch file once every close has returned.
bool scratch_file_removed(int rank, const std::string& bt_name) {
    if (rank != 0 || std::remove(bt_name.c_str()) == 0) return true;
    kit::report_problem(program, bt_name + ": could not be removed");
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The names come from the size text as the launcher passed it.
    const RunNames names = run_names(argc, argv);
    kit::MpiSession mpi(argc, argv);
    const int rank = mpi.rank();

    // Refuse, all together, before any file is touched.
    if (!kit::no_rank_finds_a_problem(rank, program, run_problem(names, rank, mpi.size()))) return 1;
    const int n = names.n;

    // Order, result and transpose buffers, sized once from n.
    Buffers buffers(n);

    // A and C, opened by every process; C is never created, and takes the
    // length of the product.
    kit::MpiFile a, c, bt;
    if (!succeeded_everywhere(rank, a.open(names.a, MPI_MODE_RDONLY), names.a, "open")) return 1;
    if (!succeeded_everywhere(rank, c.open(names.c, MPI_MODE_RDWR), names.c, "open")) return 1;
    if (!succeeded_everywhere(rank, MPI_File_set_size(c.get(), kit::matrix_bytes(n)), names.c,
                              "set size")) {
        return 1;
    }
    const std::string processor = kit::processor_name();

    // Rank 0 alone writes the transposed-B file; then every process opens it.
    if (!transposed_b_ready(rank, names, buffers.column)) return 1;
    if (!succeeded_everywhere(rank, bt.open(names.bt, MPI_MODE_RDONLY), names.bt, "open")) {
        if (rank == 0) std::remove(names.bt.c_str());
        return 1;
    }

    bool done = run_role(rank, mpi.size(), names, processor, buffers, a, bt, c);

    // C is complete once its close has returned everywhere.
    a.close();
    bt.close();
    c.close();
    done = scratch_file_removed(rank, names.bt) && done;
    return kit::all_ranks_agree(done) ? 0 : 1;
}
