// cellfarm: C = A x B, one entry at a time. The master (rank 0) reads a row
// of A and a row of the transposed-B file for each entry and hands them to
// whichever worker (ranks 2 and up) asks; the collector (rank 1) writes each
// result into C. All of it goes through files opened by every process.
// A process that waits for a message sleeps once the wait has lasted a while
// (kit::receive_sparingly), so that waiting ranks leave their cores to the
// ones with work.
#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "matrix_file.hpp"
#include "mpi_kit.hpp"
#include "output_file.hpp"
#include "problem.hpp"
#include "run_names.hpp"
#include "sparing_wait.hpp"
#include "transpose.hpp"
#include "wrapping.hpp"

namespace {

constexpr const char* program = "cellfarm";

// Above this order the byte offset of a row, r*n*4, no longer fits in an int.
constexpr int largest_order = 23170;

// Why this process cannot take part in the run, or empty. Every process
// opens A and C, so each looks for them itself: on a cluster its host may not
// see what rank 0 sees. Only rank 0 reads B and makes the scratch file.
// Nothing is changed by looking.
std::string run_problem(int argc, const kit::RunNames& names, int rank, int processes) {
    if (processes < 3) {
        return "needs at least 3 processes (a master, a collector and a worker), not " +
               std::to_string(processes);
    }
    if (argc < 2) return "no size given; usage: mpirun -np N cellfarm SIZE";
    if (names.n < 1 || names.n > largest_order) {
        return "size " + std::to_string(names.n) + " is outside 1 to " + std::to_string(largest_order);
    }
    std::string problem = kit::input_matrix_problem(names.a, names.n);
    if (problem.empty() && rank == 0) problem = kit::input_matrix_problem(names.b, names.n);
    if (problem.empty()) problem = kit::writable_file_problem(names.c);
    if (problem.empty()) problem = kit::same_file_problem(names.c, {names.a, names.b});
    if (problem.empty() && rank == 0) problem = kit::scratch_name_problem(names.scratch);
    return kit::seen_on_process(rank, problem);
}

// Allocated once from n on every process, whatever its role.
struct Buffers {
    explicit Buffers(int n) : order(2 * n + 1), result(2), column(n) {}
    std::vector<std::int32_t> order;   // work order or stop order: k, row of A, row of BT
    std::vector<std::int32_t> result;  // result message: k, C[r][c]
    std::vector<std::int32_t> column;  // one column of B during the transpose
};

// Rank 0 makes the transposed-B file fresh and writes it between its two
// framing lines. Returns what went wrong, or an empty text.
std::string transpose_b(const kit::RunNames& names, kit::ScratchFile& scratch, std::vector<std::int32_t>& column) {
    kit::print_line("We are performing the tranpose of B\n");
    std::string problem = scratch.create();
    if (problem.empty()) problem = kit::write_transposed_b(names.b, scratch, names.n, column);
    if (problem.empty()) kit::print_line("Transpose of B complete\n");
    return problem;
}

// Row `row` of a matrix file of order n into `into`.
bool read_row(MPI_File file, int n, int row, std::int32_t* into) {
    return kit::read_ints_at(file, kit::row_offset(n, row), into, n);
}

void print_progress(int handed_out, int entries) {
    // In single precision: the figures printed are those of that arithmetic.
    const float percent = static_cast<float>(handed_out) * 100.0f / static_cast<float>(entries);
    kit::print_line("Loop number is %d, program is %3.2f percent done.\n", handed_out, static_cast<double>(percent));
}

// A work request carries the run flag, which workers send as 1. The
// collector sends it as 0 when C can no longer be written: the master then
// hands out no more entries. In its place, from the master to the
// collector: how many results come in all, when that is fewer than n*n.
constexpr int rank_of_collector = 1;
constexpr std::int32_t results_to_expect = -1;

// Messages that a process sent to give up the run and that their receiver
// has taken, each counted once on each side: the sender counts +1, the
// receiver -1, so that the sum over all ranks is the number still on the way.
struct GiveUps {
    int in_flight = 0;
};

// Rows r of A and c of the transposed-B file into the order for entry k;
// returns what could not be read, or an empty text.
std::string read_order(const kit::RunNames& names, MPI_File a, MPI_File bt, int k, std::int32_t* order) {
    const int n = names.n;
    order[0] = k;
    if (!read_row(a, n, k / n, order + 1)) return names.a + ": row " + std::to_string(k / n) + " could not be read";
    if (!read_row(bt, n, k % n, order + 1 + n)) {
        return names.scratch + ": row " + std::to_string(k % n) + " could not be read";
    }
    return {};
}

// Hands out entries 0 to n*n-1 in order, each to the worker that asks next,
// then stops every worker. A row that cannot be read, or the collector's
// word that C cannot be written, ends the handing out there: the workers
// finish the entries they have and are stopped, and the collector learns
// how many results come.
std::string run_master(int processes, const kit::RunNames& names, Buffers& buffers, MPI_File a, MPI_File bt,
                       GiveUps& give_ups) {
    kit::print_line("Master node (%d) says hi \n", 0);
    const int n = names.n;
    const int entries = n * n;
    std::int32_t* order = buffers.order.data();
    std::string problem;
    // Each worker's last request is the one its stop order answers; it is
    // received after the stop orders, so that no message is left unmatched.
    int last_requests_to_take = processes - 2;
    int k = 0;
    while (k < entries) {
        int run_flag = 0;
        MPI_Status request;
        kit::receive_sparingly(&run_flag, 1, MPI_INT, MPI_ANY_SOURCE, kit::tag(kit::Tag::work_request), &request);
        if (request.MPI_SOURCE == rank_of_collector) {
            --give_ups.in_flight;
            break;
        }
        problem = read_order(names, a, bt, k, order);
        if (!problem.empty()) {
            --last_requests_to_take;  // this worker's stop order answers the request just taken
            break;
        }
        kit::send_sparingly(order, 2 * n + 1, MPI_INT, request.MPI_SOURCE, kit::tag(kit::Tag::work_order));
        const int handed_out = ++k;
        if (handed_out % n == 0 && handed_out < entries) print_progress(handed_out, entries);
    }
    order[0] = entries;
    for (int worker = 2; worker < processes; ++worker) {
        kit::send_sparingly(order, 2 * n + 1, MPI_INT, worker, kit::tag(kit::Tag::work_order));
    }
    while (last_requests_to_take > 0) {
        int run_flag = 0;
        MPI_Status request;
        kit::receive_sparingly(&run_flag, 1, MPI_INT, MPI_ANY_SOURCE, kit::tag(kit::Tag::work_request), &request);
        if (request.MPI_SOURCE == rank_of_collector) --give_ups.in_flight;
        else --last_requests_to_take;
    }
    if (k < entries) {
        const std::int32_t notice[2] = {results_to_expect, k};
        kit::send_sparingly(notice, 2, MPI_INT, rank_of_collector, kit::tag(kit::Tag::result));
    }
    return problem;
}

// Takes the blocks of C, which the run has just given its full length,
// before any entry is written: a filesystem without room for them then says
// so once, rather than at every write. Where the filesystem cannot take
// blocks in advance, the writes find out.
std::string reserve_room(const std::string& name, std::int64_t bytes) {
    const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return kit::system_problem(name);
    std::string problem = kit::reserve_blocks(fd, bytes, name);
    close(fd);
    return problem;
}

// One result into C; returns why it could not be written, in the system's
// words where the MPI library left them in errno, or an empty text.
std::string write_entry(MPI_File c, const kit::RunNames& names, const std::int32_t* result) {
    const int k = result[0];
    errno = 0;
    if (kit::write_ints_at(c, kit::element_offset(names.n, k / names.n, k % names.n), &result[1], 1)) return {};
    if (errno != 0) return kit::system_problem(names.c, errno);
    return names.c + ": could not write every entry";
}

// Tells the master that C cannot be written, so that it hands out no more.
void give_up(GiveUps& give_ups) {
    const int run_flag = 0;
    kit::send_sparingly(&run_flag, 1, MPI_INT, 0, kit::tag(kit::Tag::work_request));
    ++give_ups.in_flight;
}

// Writes the n*n results, in whatever order they come, each at its own
// place. At the first failure (which MPI-IO may have printed lines of its
// own for) writing stops and the master is told; the results of the entries
// already handed out are still received, so that no worker waits for ever,
// until the master says how many there are.
std::string run_collector(const kit::RunNames& names, Buffers& buffers, MPI_File c, GiveUps& give_ups) {
    const int n = names.n;
    std::int32_t* result = buffers.result.data();
    std::string problem = reserve_room(names.c, kit::matrix_bytes(n));
    if (!problem.empty()) give_up(give_ups);
    int expected = n * n;
    for (int received = 0; received < expected;) {
        MPI_Status status;
        kit::receive_sparingly(result, 2, MPI_INT, MPI_ANY_SOURCE, kit::tag(kit::Tag::result), &status,
                               kit::Urgency::collection);
        if (status.MPI_SOURCE == 0 && result[0] == results_to_expect) {
            expected = result[1];
            continue;
        }
        ++received;
        if (!problem.empty()) continue;
        problem = write_entry(c, names, result);
        if (!problem.empty()) give_up(give_ups);
    }
    return problem;
}

// Asks for work until a stop order (an index of n*n or more) comes.
void run_worker(int rank, int n, const std::string& processor, Buffers& buffers) {
    const int entries = n * n;
    const int run_flag = 1;
    std::int32_t* order = buffers.order.data();
    std::int32_t* result = buffers.result.data();
    int computed = 0;
    for (;;) {
        kit::send_sparingly(&run_flag, 1, MPI_INT, 0, kit::tag(kit::Tag::work_request));
        kit::receive_sparingly(order, 2 * n + 1, MPI_INT, 0, kit::tag(kit::Tag::work_order), MPI_STATUS_IGNORE);
        if (order[0] >= entries) break;
        result[0] = order[0];
        result[1] = kit::wrapping_dot(order + 1, order + 1 + n, static_cast<std::size_t>(n));
        kit::send_sparingly(result, 2, MPI_INT, 1, kit::tag(kit::Tag::result));
        ++computed;
    }
    kit::print_line("\n[%s]: Node (%d), received %d entries to work on, from master node (0)\n", processor.c_str(),
                    rank, computed);
}

// Rank 0 is the master, rank 1 the collector, every other rank a worker.
// Returns what went wrong on this process, or an empty text.
std::string run_role(int rank, int processes, const kit::RunNames& names, const std::string& processor,
                     Buffers& buffers, const kit::MpiFile& a, const kit::MpiFile& bt, const kit::MpiFile& c,
                     GiveUps& give_ups) {
    if (rank == 0) return run_master(processes, names, buffers, a.get(), bt.get(), give_ups);
    if (rank == 1) return run_collector(names, buffers, c.get(), give_ups);
    run_worker(rank, names.n, processor, buffers);
    return {};
}

// The collector's word that it gave up comes too late for the master's loop
// when the master had already handed out every entry: the master takes it
// once every role has ended.
void take_late_give_up(int rank, const GiveUps& give_ups) {
    if (kit::sum_everywhere(give_ups.in_flight) == 0 || rank != 0) return;
    int run_flag = 0;
    kit::receive_sparingly(&run_flag, 1, MPI_INT, rank_of_collector, kit::tag(kit::Tag::work_request),
                           MPI_STATUS_IGNORE);
}

// Prints this process's problem, if any; true when there was none.
bool reported(const std::string& problem) {
    if (!problem.empty()) kit::report_problem(program, problem);
    return problem.empty();
}

}  // namespace

int main(int argc, char** argv) {
    // The names come from the size text as the launcher passed it.
    const kit::RunNames names = kit::run_names(argc > 1 ? argv[1] : "", ".txt");
    // Before MPI starts, so that the MPI library's own threads have them too.
    kit::ask_for_short_turns();
    kit::MpiSession mpi(argc, argv);
    const int rank = mpi.rank();

    // Refuse, all together, before any file is touched.
    if (!kit::launched_as_one_job(program, mpi.size())) return 1;
    if (!kit::all_ok_lowest_failing_rank_reports(program, run_problem(argc, names, rank, mpi.size()))) return 1;
    const int n = names.n;

    // Order, result and transpose buffers, sized once from n.
    Buffers buffers(n);

    // Rank 0's scratch file outlives the MPI files, which are closed first.
    std::optional<kit::ScratchFile> scratch;
    kit::MpiFile a, c, bt;

    // A and C, opened by every process; C is never created, and takes the
    // length of the product.
    if (!kit::open_everywhere(program, a, names.a, MPI_MODE_RDONLY)) return 1;
    if (!kit::open_everywhere(program, c, names.c, MPI_MODE_RDWR)) return 1;
    if (!kit::set_size_everywhere(program, c, names.c, kit::matrix_bytes(n))) return 1;
    const std::string processor = kit::processor_name();

    // Rank 0 alone writes the transposed-B file. Then every process makes sure
    // that it sees the whole file before the collective open, which would not
    // return if it failed on some processes only.
    if (rank == 0) scratch.emplace(names.scratch);
    if (!kit::all_ok_rank0_reports(program, rank == 0 ? transpose_b(names, *scratch, buffers.column) : "")) return 1;
    const std::string unseen = kit::seen_on_process(rank, kit::input_matrix_problem(names.scratch, n));
    if (!kit::all_ok_lowest_failing_rank_reports(program, unseen)) return 1;
    if (!kit::open_everywhere(program, bt, names.scratch, MPI_MODE_RDONLY)) return 1;

    GiveUps give_ups;
    bool done = reported(run_role(rank, mpi.size(), names, processor, buffers, a, bt, c, give_ups));
    take_late_give_up(rank, give_ups);

    // C is complete once its close has returned everywhere, which is where
    // a filesystem may say last that a write did not reach it; then rank 0
    // removes the scratch file.
    a.close();
    bt.close();
    const bool c_closed = kit::close_everywhere(program, c, names.c);
    if (rank == 0) done = reported(scratch->remove()) && done;
    return kit::all_ok_silently(done) && c_closed ? 0 : 1;
}
