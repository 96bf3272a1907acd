// rowfarm: C = A x B with whole rows of C farmed out on demand.
//
// Rank 0, the master, owns A and a transposed copy of B and answers requests;
// rank 1, the collector, owns C and writes each row it receives at its place;
// ranks 2 and up, the workers, compute rows of C, one at a time: a row of A
// on a request, then the columns of B one by one, each on a request of its
// own. No process holds more than one row or column of any matrix.
#include <mpi.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "matrix_file.hpp"
#include "mpi_kit.hpp"
#include "stdio_file.hpp"
#include "transpose.hpp"
#include "wrapping.hpp"

namespace {

constexpr const char* program = "rowfarm";

// Int 0 of a request or an order says what it is; row orders carry the
// row index there, column orders the column index.
constexpr std::int32_t row_request = -1;
constexpr std::int32_t column_request = 1;
constexpr std::int32_t stop_order = -2;

// The master counts rows, stop orders and column orders in 32-bit ints and
// ends when they add up to processes + n + n*n, which must fit; no order
// above this one can.
constexpr int largest_order = 46340;

struct FileNames {
    std::string a, b, c, bt;
};

FileNames file_names(const char* size_text) {
    return {kit::matrix_file_name("A", size_text, ".bin"), kit::matrix_file_name("B", size_text, ".bin"),
            kit::matrix_file_name("C", size_text, ".bin"), kit::matrix_file_name("BT", size_text, ".bin")};
}

// A row order or stop order, a column order, a result message: n + 1 ints each.
struct Buffers {
    std::vector<std::int32_t> row, column, result;
};

// An order the run is going to refuse gets no room, rather than a huge allocation.
Buffers allocate_buffers(int n) {
    const std::size_t length = n >= 0 && n <= largest_order ? static_cast<std::size_t>(n) + 1 : 0;
    return {std::vector<std::int32_t>(length), std::vector<std::int32_t>(length),
            std::vector<std::int32_t>(length)};
}

std::string system_problem(const std::string& name) { return name + ": " + std::strerror(errno); }

// Lines go out at once: each rank's stdout is a pipe, and a rank may block
// for long right after a line.
template <typename... Values>
void print_line(const char* format, Values... values) {
    std::printf(format, values...);
    std::fflush(stdout);
}

// Why `path` cannot be created, or emptied, as an output file; empty when it
// can. Nothing is changed: an existing file is opened without being emptied
// (and without waiting for the reader of a FIFO), and a file that the check
// itself creates is removed again.
std::string output_file_problem(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
        close(fd);
        return {};
    }
    if (errno != ENOENT) return system_problem(path);
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return system_problem(path);
    close(fd);
    unlink(path.c_str());
    return {};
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

// The files of the master: A and B to read in full, the transposed-B file to make.
std::string master_files_problem(const FileNames& names, int n) {
    std::string problem = kit::input_matrix_problem(names.a, n);
    if (problem.empty()) problem = kit::input_matrix_problem(names.b, n);
    if (problem.empty()) problem = output_file_problem(names.bt);
    return problem;
}

// Each file has one user, so each rank checks the files that it will use.
std::string own_files_problem(int rank, const FileNames& names, int n) {
    if (rank == 0) return master_files_problem(names, n);
    if (rank == 1) return output_file_problem(names.c);
    return {};
}

// Every rank learns whether the run can go ahead before any role starts, so
// no rank is left waiting for one that has given up; a problem is reported
// once, by one rank. Nothing is written yet: C keeps its contents when the
// run is refused.
bool run_can_start(const kit::MpiSession& mpi, int argc, int n, const FileNames& names) {
    const std::string problem = start_problem(argc, n, mpi.size());
    if (!problem.empty()) {
        if (mpi.rank() == 0) kit::report_problem(program, problem);
        return false;
    }
    return kit::no_rank_finds_a_problem(mpi.rank(), program, own_files_problem(mpi.rank(), names, n));
}

void send_order(const std::vector<std::int32_t>& order, int worker) {
    MPI_Send(order.data(), static_cast<int>(order.size()), MPI_INT, worker, kit::tag(kit::Tag::work_order),
             MPI_COMM_WORLD);
}

// Answers work requests until every row has been handed out, every column
// order sent, and every worker stopped; the last request served is always a
// row request answered with a stop order.
std::string serve_requests(std::FILE* a, std::FILE* bt, const FileNames& names, int n, int processes,
                           Buffers& buffers) {
    std::int32_t rows_handed_out = 0;  // also the index of the next row
    std::int32_t stop_count = 2;       // counts the master and the collector, which need none
    std::int32_t column_orders_sent = 0;
    const std::int32_t all_answers = processes + n + n * n;  // fits: checked at start
    std::int32_t request[2];
    do {
        MPI_Status status;
        MPI_Recv(request, 2, MPI_INT, MPI_ANY_SOURCE, kit::tag(kit::Tag::work_request), MPI_COMM_WORLD,
                 &status);
        if (request[0] == row_request && rows_handed_out < n) {
            // Rows go out in order, so A is read front to back without a seek.
            buffers.row[0] = rows_handed_out;
            if (std::fread(&buffers.row[1], 4, n, a) != static_cast<std::size_t>(n)) {
                return names.a + ": read failed";
            }
            send_order(buffers.row, status.MPI_SOURCE);
            ++rows_handed_out;
        } else if (request[0] == row_request) {
            buffers.row[0] = stop_order;
            ++stop_count;
            send_order(buffers.row, status.MPI_SOURCE);
        } else if (request[0] == column_request) {
            // Column c of B is row c of the transposed-B file.
            const std::int32_t c = request[1];
            buffers.column[0] = c;
            if (std::fseek(bt, static_cast<long>(c) * n * 4, SEEK_SET) != 0 ||
                std::fread(&buffers.column[1], 4, n, bt) != static_cast<std::size_t>(n)) {
                return names.bt + ": read failed";
            }
            send_order(buffers.column, status.MPI_SOURCE);
            ++column_orders_sent;
        }
        // A request of any other kind gets no answer.
    } while (rows_handed_out + stop_count + column_orders_sent != all_answers);
    return {};
}

// Transposes B, serves the workers, then removes the transposed-B file.
// Returns what went wrong, or an empty text.
std::string run_master(const std::string& host, const FileNames& names, int n, int processes,
                       Buffers& buffers) {
    print_line("[%s]: Node (0) - Initializing. \n", host.c_str());
    print_line("[%s]: Node (0) - We are performing the tranpose of B\n", host.c_str());
    std::vector<std::int32_t> transpose_buffer;
    std::string problem = kit::write_transposed_b(names.b, names.bt, n, transpose_buffer);
    if (problem.empty()) {
        print_line("[%s]: Node (0) - Transpose of B complete\n", host.c_str());
        kit::File a(std::fopen(names.a.c_str(), "rb"));
        kit::File bt(std::fopen(names.bt.c_str(), "rb"));
        if (!a) problem = system_problem(names.a);
        else if (!bt) problem = system_problem(names.bt);
        else problem = serve_requests(a.get(), bt.get(), names, n, processes, buffers);
        if (problem.empty()) print_line("[%s]: Node (0) -  All work has been dished out, time for dinner.\n",
                                        host.c_str());
    }
    std::remove(names.bt.c_str());
    return problem;
}

// Row r of C, int 0 of the row order, into the result message: one column
// request and column order per entry.
void compute_row(int n, Buffers& buffers) {
    buffers.result[0] = buffers.row[0];
    for (std::int32_t c = 0; c < n; ++c) {
        const std::int32_t request[2] = {column_request, c};
        MPI_Send(request, 2, MPI_INT, 0, kit::tag(kit::Tag::work_request), MPI_COMM_WORLD);
        MPI_Recv(buffers.column.data(), n + 1, MPI_INT, 0, kit::tag(kit::Tag::work_order), MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        buffers.result[c + 1] = kit::wrapping_dot(&buffers.row[1], &buffers.column[1], n);
    }
}

// Asks for rows until the master says stop; each computed row goes to the collector.
void run_worker(const std::string& host, int rank, int n, Buffers& buffers) {
    print_line("[%s]: Node (%d) - Initializing. \n", host.c_str(), rank);
    std::int32_t rows_computed = 0;
    for (;;) {
        const std::int32_t request[2] = {row_request, 0};
        MPI_Send(request, 2, MPI_INT, 0, kit::tag(kit::Tag::work_request), MPI_COMM_WORLD);
        MPI_Recv(buffers.row.data(), n + 1, MPI_INT, 0, kit::tag(kit::Tag::work_order), MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        print_line("[%s]: Node (%d) - Received row %d of Matrix A from Node 0.\n", host.c_str(), rank,
                   buffers.row[0]);
        if (buffers.row[0] == stop_order) break;
        ++rows_computed;
        compute_row(n, buffers);
        MPI_Send(buffers.result.data(), n + 1, MPI_INT, 1, kit::tag(kit::Tag::result), MPI_COMM_WORLD);
    }
    print_line("[%s]: Node (%d) - Received message to stop work from Node 0. \n", host.c_str(), rank);
    print_line("[%s]: Node (%d) - Computed %d rows of Matrix C. \n", host.c_str(), rank, rows_computed);
}

bool write_row(std::FILE* c, int n, const std::vector<std::int32_t>& result) {
    const long offset = static_cast<long>(result[0]) * n * 4;
    return std::fseek(c, offset, SEEK_SET) == 0 &&
           std::fwrite(&result[1], 4, n, c) == static_cast<std::size_t>(n);
}

// Creates or empties C and writes the n rows at their places as they come.
// When C cannot be written it still takes every row, so the workers and the
// master finish, and returns the problem.
std::string run_collector(const std::string& host, const FileNames& names, int n, Buffers& buffers) {
    kit::File c(std::fopen(names.c.c_str(), "wb"));
    std::string problem = c ? "" : system_problem(names.c);
    print_line("[%s]: Node (1) - Initializing. \n", host.c_str());
    for (int written = 0; written < n; ++written) {
        MPI_Recv(buffers.result.data(), n + 1, MPI_INT, MPI_ANY_SOURCE, kit::tag(kit::Tag::result),
                 MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        if (problem.empty() && !write_row(c.get(), n, buffers.result)) problem = names.c + ": write failed";
    }
    print_line("[%s]: Node (1) - All work has been done. \n", host.c_str());
    if (c && std::fclose(c.release()) != 0 && problem.empty()) problem = names.c + ": write failed";
    return problem;
}

// The master's problems arise while the workers wait on it in mid-exchange,
// so the only way out without a hang is to end the whole run.
void abandon_run(const std::string& problem) {
    kit::report_problem(program, problem + "; run abandoned");
    MPI_Abort(MPI_COMM_WORLD, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // The order, the buffers and the file names, all from the size text as typed.
    const char* size_text = argc > 1 ? argv[1] : "";
    const int n = kit::order_of(size_text);
    Buffers buffers = allocate_buffers(n);
    const FileNames names = file_names(size_text);

    // MPI and the name of this processor, which every line carries.
    kit::MpiSession mpi(argc, argv);
    const std::string host = kit::processor_name();

    // All ranks agree that the run can go ahead, or leave together with status 1.
    if (!run_can_start(mpi, argc, n, names)) return 1;

    // Rank 0 masters, rank 1 collects, every other rank works.
    if (mpi.rank() == 0) {
        const std::string problem = run_master(host, names, n, mpi.size(), buffers);
        if (!problem.empty()) abandon_run(problem);
    } else if (mpi.rank() == 1) {
        const std::string problem = run_collector(host, names, n, buffers);
        if (!problem.empty()) {
            kit::report_problem(program, problem);
            return 1;
        }
    } else {
        run_worker(host, mpi.rank(), n, buffers);
    }
    return 0;  // MPI_Finalize as `mpi` goes out of scope
}
