// rowfarm: C = A x B with whole rows of C farmed out on demand.
//
// Rank 0, the master, owns A and a transposed copy of B and answers requests;
// rank 1, the collector, owns C and writes each row it receives at its place;
// ranks 2 and up, the workers, compute rows of C, one at a time: a row of A
// on a request, then the columns of B one by one, each on a request of its
// own. No process holds more than one row or column of any matrix. A
// process that waits for a message sleeps once the wait has lasted a while
// (kit::receive_sparingly), so that waiting ranks leave their cores to the
// ones with work.
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "matrix_file.hpp"
#include "mpi_kit.hpp"
#include "output_file.hpp"
#include "problem.hpp"
#include "protocol.hpp"
#include "replacement_file.hpp"
#include "run_names.hpp"
#include "sparing_wait.hpp"
#include "stdio_file.hpp"
#include "transpose.hpp"
#include "wrapping.hpp"

namespace {

constexpr const char* program = "rowfarm";

using rowfarm::collector_gives_up;
using rowfarm::column_request;
using rowfarm::row_request;
using rowfarm::rows_to_expect;
using rowfarm::stop_order;

// The master counts rows, stop orders and column orders in 32-bit ints and
// ends when they add up to processes + n + n*n, which must fit; no order
// above this one can.
constexpr int largest_order = 46340;

constexpr int rank_of_collector = 1;

// Messages that a process sent to give up the run and that their receiver
// has taken, each counted once on each side: the sender counts +1, the
// receiver -1, so that the sum over all ranks is the number still on the way.
struct GiveUps {
    int in_flight = 0;
};

// What the master's service of the workers came to.
struct Service {
    std::string problem;      // what went wrong on the master's files, or empty
    bool every_row = false;   // whether all n rows were handed out
};

// A row order or stop order, a column order, a result message: n + 1 ints each.
struct Buffers {
    std::vector<std::int32_t> row, column, result;
};

// An order the run is going to refuse gets no room, rather than a huge allocation.
Buffers allocate_buffers(int n) {
    const std::size_t length = n >= 0 && n <= largest_order ? static_cast<std::size_t>(n) + 1 : 0;
    return {std::vector<std::int32_t>(length), std::vector<std::int32_t>(length), std::vector<std::int32_t>(length)};
}

// What every rank can tell alike from its command line and the process count.
std::string start_problem(int argc, int n, int processes) {
    if (processes < 3) {
        return "needs at least 3 processes (master, collector and a worker), started with " +
               std::to_string(processes);
    }
    if (argc < 2) return "no size given; usage: mpirun -np N rowfarm SIZE";
    if (n < 0) return "order " + std::to_string(n) + " is negative";
    const std::int64_t answers = static_cast<std::int64_t>(n) * n + n + processes;
    if (answers > INT32_MAX) {
        return "order " + std::to_string(n) + " is too large: n*n + n + processes must not exceed " +
               std::to_string(INT32_MAX) + " (order at most " + std::to_string(largest_order) + ")";
    }
    return {};
}

// Each file has one user, so each rank checks the files that it will use:
// the master A and B to read in full and the transposed-B file to make, the
// collector C, which must not be one of the inputs and must have room for
// its replacement beside it.
std::string own_files_problem(int rank, const kit::RunNames& names) {
    std::string problem;
    if (rank == 0) {
        problem = kit::input_matrix_problem(names.a, names.n);
        if (problem.empty()) problem = kit::input_matrix_problem(names.b, names.n);
        if (problem.empty()) problem = kit::scratch_name_problem(names.scratch);
    } else if (rank == 1) {
        problem = kit::replaceable_output_problem(names.c);
        if (problem.empty()) problem = kit::same_file_problem(names.c, {names.a, names.b});
        if (problem.empty()) problem = kit::replacement_problem(names.c);
    }
    return problem;
}

// Every rank learns whether the run can go ahead before any role starts, so
// no rank is left waiting for one that has given up; a problem is reported
// once, by one rank. Nothing is written yet: C keeps its contents when the
// run is refused.
bool run_can_start(const kit::MpiSession& mpi, int argc, const kit::RunNames& names) {
    if (!kit::launched_as_one_job(program, mpi.size())) return false;
    const std::string problem = start_problem(argc, names.n, mpi.size());
    if (!kit::all_ok_rank0_reports(program, mpi.rank() == 0 ? problem : "")) return false;
    return kit::all_ok_lowest_failing_rank_reports(program, own_files_problem(mpi.rank(), names));
}

void send_order(const std::vector<std::int32_t>& order, int worker) {
    kit::send_sparingly(order.data(), static_cast<int>(order.size()), MPI_INT, worker,
                        kit::tag(kit::Tag::work_order));
}

// The next n ints of A into ints 1 to n of the row order. Rows go out in
// order, so A is read front to back without a seek.
std::string read_next_row(std::FILE* a, const kit::RunNames& names, std::int32_t row, Buffers& buffers) {
    const auto n = static_cast<std::size_t>(names.n);
    if (std::fread(&buffers.row[1], 4, n, a) == n) return {};
    if (std::ferror(a)) return kit::system_problem(names.a);
    return names.a + ": ends before row " + std::to_string(row);
}

// Answers work requests until every worker has been stopped. In a run that
// goes well that is once every row has been handed out and every column
// order sent, when the three counts add up to processes + n + n*n. After a
// problem (or with one from the start), or when the collector says that C
// cannot be written, no more rows are handed out: the rows under way are
// finished, with whatever their column orders hold, and the count of rows
// in the run shrinks to those handed out.
Service serve_requests(std::FILE* a, kit::ScratchFile& bt, const kit::RunNames& names, int processes,
                       Buffers& buffers, std::string problem, GiveUps& give_ups) {
    const std::int32_t n = names.n;
    std::int32_t rows_handed_out = 0;  // also the index of the next row
    std::int32_t stop_count = 2;       // counts the master and the collector, which need none
    std::int32_t column_orders_sent = 0;
    std::int32_t rows_in_run = problem.empty() ? n : 0;
    auto give_up_further_rows = [&](const std::string& why) {
        if (problem.empty()) problem = why;
        rows_in_run = rows_handed_out;
    };
    std::int32_t request[2];
    do {
        MPI_Status status;
        kit::receive_sparingly(request, 2, MPI_INT, MPI_ANY_SOURCE, kit::tag(kit::Tag::work_request), &status);
        if (request[0] == row_request) {
            if (rows_handed_out < rows_in_run) {
                if (std::string why = read_next_row(a, names, rows_handed_out, buffers); !why.empty()) {
                    give_up_further_rows(why);
                }
            }
            if (rows_handed_out < rows_in_run) {
                buffers.row[0] = rows_handed_out++;
            } else {
                buffers.row[0] = stop_order;
                ++stop_count;
            }
            send_order(buffers.row, status.MPI_SOURCE);
        } else if (request[0] == column_request) {
            // Column c of B is row c of the transposed-B file.
            const std::int32_t c = request[1];
            buffers.column[0] = c;
            if (!bt.read_at(&buffers.column[1], 4 * static_cast<std::size_t>(n), kit::row_offset(n, c))) {
                give_up_further_rows(bt.problem());
            }
            send_order(buffers.column, status.MPI_SOURCE);
            ++column_orders_sent;
        } else if (request[0] == collector_gives_up && status.MPI_SOURCE == rank_of_collector) {
            --give_ups.in_flight;
            give_up_further_rows("");  // the collector reports its own problem
        }
        // A request of any other kind gets no answer.
    } while (rows_handed_out + stop_count + column_orders_sent != processes + rows_in_run + rows_in_run * n);
    if (rows_in_run < n) {
        const std::int32_t notice[2] = {rows_to_expect, rows_in_run};
        kit::send_sparingly(notice, 2, MPI_INT, rank_of_collector, kit::tag(kit::Tag::result));
    }
    return {problem, rows_in_run == n};
}

// Transposes B into a fresh scratch file, serves the workers, then removes
// the scratch file. Returns what went wrong, or an empty text; either way
// every worker has been stopped and the collector knows how many rows come.
std::string run_master(const std::string& host, const kit::RunNames& names, int processes, Buffers& buffers,
                       GiveUps& give_ups) {
    kit::print_line("[%s]: Node (0) - Initializing. \n", host.c_str());
    kit::print_line("[%s]: Node (0) - We are performing the tranpose of B\n", host.c_str());
    kit::ScratchFile bt(names.scratch);
    std::vector<std::int32_t> transpose_buffer;
    std::string problem = bt.create();
    if (problem.empty()) problem = kit::write_transposed_b(names.b, bt, names.n, transpose_buffer);
    kit::File a;
    if (problem.empty()) {
        kit::print_line("[%s]: Node (0) - Transpose of B complete\n", host.c_str());
        a.reset(std::fopen(names.a.c_str(), "rb"));
        if (!a) problem = kit::system_problem(names.a);
    }
    const Service service = serve_requests(a.get(), bt, names, processes, buffers, problem, give_ups);
    problem = service.problem;
    if (problem.empty() && service.every_row) kit::print_line("[%s]: Node (0) -  All work has been dished out, time for dinner.\n", host.c_str());
    a.reset();
    if (const std::string removal = bt.remove(); problem.empty()) problem = removal;
    return problem;
}

// Row r of C, int 0 of the row order, into the result message: one column
// request and column order per entry.
void compute_row(int n, Buffers& buffers) {
    buffers.result[0] = buffers.row[0];
    for (std::int32_t c = 0; c < n; ++c) {
        const std::int32_t request[2] = {column_request, c};
        kit::send_sparingly(request, 2, MPI_INT, 0, kit::tag(kit::Tag::work_request));
        kit::receive_sparingly(buffers.column.data(), n + 1, MPI_INT, 0, kit::tag(kit::Tag::work_order),
                               MPI_STATUS_IGNORE);
        buffers.result[c + 1] = kit::wrapping_dot(&buffers.row[1], &buffers.column[1], n);
    }
}

// Asks for rows until the master says stop; each computed row goes to the collector.
void run_worker(const std::string& host, int rank, int n, Buffers& buffers) {
    kit::print_line("[%s]: Node (%d) - Initializing. \n", host.c_str(), rank);
    std::int32_t rows_computed = 0;
    for (;;) {
        const std::int32_t request[2] = {row_request, 0};
        kit::send_sparingly(request, 2, MPI_INT, 0, kit::tag(kit::Tag::work_request));
        kit::receive_sparingly(buffers.row.data(), n + 1, MPI_INT, 0, kit::tag(kit::Tag::work_order),
                               MPI_STATUS_IGNORE);
        kit::print_line("[%s]: Node (%d) - Received row %d of Matrix A from Node 0.\n", host.c_str(), rank,
                        buffers.row[0]);
        if (buffers.row[0] == stop_order) break;
        ++rows_computed;
        compute_row(n, buffers);
        kit::send_sparingly(buffers.result.data(), n + 1, MPI_INT, 1, kit::tag(kit::Tag::result));
    }
    kit::print_line("[%s]: Node (%d) - Received message to stop work from Node 0. \n", host.c_str(), rank);
    kit::print_line("[%s]: Node (%d) - Computed %d rows of Matrix C. \n", host.c_str(), rank, rows_computed);
}

// C as the collector writes it. A regular file, or a name with no file yet,
// gets its rows in a replacement that takes C's place only once every
// process has done its part: a run that fails or is interrupted leaves the
// old C. The replacement has no name while it is written, where the
// filesystem allows, so that even a collector that is killed leaves nothing
// behind. A FIFO or a device is written in place, as any program writes one.
class ProductOutput {
public:
    // Makes what the rows go into; returns the problem, or an empty text.
    std::string open(const std::string& name) {
        kit::ReplacementTarget target;
        if (std::string problem = kit::find_replacement_target(name, target); !problem.empty()) return problem;
        if (target.special) {
            in_place_.open_replacing(name);
            return in_place_.problem();
        }
        return replacement_.emplace(name).create_private();
    }

    kit::OutputFile& file() { return replacement_ ? replacement_->file() : in_place_; }

    // Once the last row is in: the first write that failed, or, for a file
    // written in place, a close that failed. A replacement is closed by its
    // commit (a file without a name would be lost by a close).
    std::string finish_writing() {
        if (replacement_) return file().problem();
        return in_place_.close() ? "" : in_place_.problem();
    }

    // Once every process has said how its part went: the replacement takes
    // C's place after a run that went well and is removed otherwise. Returns
    // why it could not take C's place, or an empty text.
    std::string settle(bool run_went_well) {
        if (!replacement_) return {};
        if (!run_went_well) {
            replacement_->discard();
            return {};
        }
        return replacement_->commit();
    }

private:
    kit::OutputFile in_place_;
    std::optional<kit::ReplacementFile> replacement_;
};

// Tells the master that C cannot be written, so that it hands out no more rows.
void give_up(GiveUps& give_ups) {
    const std::int32_t request[2] = {collector_gives_up, 0};
    kit::send_sparingly(request, 2, MPI_INT, 0, kit::tag(kit::Tag::work_request));
    ++give_ups.in_flight;
}

// Writes the rows at their places as they come: all n of them, or as many
// as the master says when the run ends early. At the first failure writing
// stops and the master is told, but every row under way is still taken, so
// the workers and the master finish; the problem is returned.
std::string run_collector(const std::string& host, const kit::RunNames& names, Buffers& buffers, ProductOutput& c,
                          GiveUps& give_ups) {
    const int n = names.n;
    std::string problem = c.open(names.c);
    if (!problem.empty()) give_up(give_ups);
    kit::print_line("[%s]: Node (1) - Initializing. \n", host.c_str());
    std::int32_t rows_expected = n;
    for (std::int32_t written = 0; written < rows_expected;) {
        MPI_Status status;
        kit::receive_sparingly(buffers.result.data(), n + 1, MPI_INT, MPI_ANY_SOURCE, kit::tag(kit::Tag::result),
                               &status, kit::Urgency::collection);
        if (status.MPI_SOURCE == 0 && buffers.result[0] == rows_to_expect) {
            rows_expected = buffers.result[1];
            continue;
        }
        if (problem.empty() && !c.file().write_at(&buffers.result[1], 4 * static_cast<std::size_t>(n),
                                                  kit::row_offset(n, buffers.result[0]))) {
            problem = c.file().problem();
            give_up(give_ups);
        }
        ++written;
    }
    if (rows_expected == n) kit::print_line("[%s]: Node (1) - All work has been done. \n", host.c_str());
    if (const std::string finishing = c.finish_writing(); problem.empty()) problem = finishing;
    return problem;
}

// The collector's word that it gave up comes too late for the master's loop
// when the master had already served its last request: the master takes it
// once every role has ended.
void take_late_give_up(int rank, const GiveUps& give_ups) {
    if (kit::sum_everywhere(give_ups.in_flight) == 0 || rank != 0) return;
    std::int32_t request[2];
    kit::receive_sparingly(request, 2, MPI_INT, rank_of_collector, kit::tag(kit::Tag::work_request),
                           MPI_STATUS_IGNORE);
}

}  // namespace

int main(int argc, char** argv) {
    // The order, the buffers and the file names, all from the size text as typed.
    const kit::RunNames names = kit::run_names(argc > 1 ? argv[1] : "", ".bin");
    Buffers buffers = allocate_buffers(names.n);

    // MPI and the name of this processor, which every line carries; short
    // turns first, so that the MPI library's own threads have them too.
    kit::ask_for_short_turns();
    kit::MpiSession mpi(argc, argv);
    const std::string host = kit::processor_name();

    // All ranks agree that the run can go ahead, or leave together with status 1.
    if (!run_can_start(mpi, argc, names)) return 1;

    // Rank 0 masters, rank 1 collects, every other rank works. A problem
    // under way is reported where it happened; every rank still ends its role.
    std::string problem;
    ProductOutput c;
    GiveUps give_ups;
    if (mpi.rank() == 0) problem = run_master(host, names, mpi.size(), buffers, give_ups);
    else if (mpi.rank() == 1) problem = run_collector(host, names, buffers, c, give_ups);
    else run_worker(host, mpi.rank(), names.n, buffers);
    take_late_give_up(mpi.rank(), give_ups);
    if (!problem.empty()) kit::report_problem(program, problem);

    // C takes its new contents only when every rank's part went well.
    const bool went_well = kit::all_ok_silently(problem.empty());
    const std::string settling = mpi.rank() == 1 ? c.settle(went_well) : "";
    if (!settling.empty()) kit::report_problem(program, settling);
    return kit::all_ok_silently(went_well && settling.empty()) ? 0 : 1;  // MPI_Finalize as `mpi` goes out of scope
}
