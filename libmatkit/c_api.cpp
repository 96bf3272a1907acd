// The C API of libmatkit (include/matkit/matkit.h and matkit_mpi.h): each
// call checks what it can, runs the product, and turns what went wrong into
// a status and the calling thread's last error line. No exception leaves it.
#include <mpi.h>

#include <cstring>
#include <new>
#include <string>

#include "block_product.hpp"
#include "dispatch.hpp"
#include "file_product.hpp"
#include "kit_version.hpp"
#include "local_product.hpp"
#include "matkit/matkit.h"
#include "matkit/matkit_mpi.h"

namespace {

// One line for each thread, so calls on different threads do not overwrite each other's message.
thread_local std::string last_error;

int succeeded() {
    // A success wipes the line that an earlier failure on this thread left behind.
    last_error.clear();
    return MATKIT_OK;
}

int failed(int status, std::string line) {
    last_error = std::move(line);
    return status;
}

// The status of a problem that a product returned: the problems that the
// library words alike for every caller name their kind at their start, so
// that a rank that learns another's problem returns the same status.
int status_of(const std::string& problem, int otherwise) {
    // The tiles' allocation failures in DistributedRun::set_up are given this opening before they
    // are agreed, whatever the detail after it says.
    if (problem.starts_with("not enough memory")) return MATKIT_NO_MEMORY;
    if (problem.starts_with(matkit::kernels::forcing_variable)) return MATKIT_KERNEL_ERROR;
    // These openings come from shape_problem, file_request and the check in set_up that the calls
    // are alike. Rewording any of them there changes the status returned here.
    for (const char* argument : {"the shape ", "a path is missing", "order_prefix ", "the processes were called "}) {
        if (problem.starts_with(argument)) return MATKIT_BAD_ARGUMENT;
    }
    return otherwise;
}

// Runs a product, turning its problem and any exception into a status.
template <typename Product>
int guarded(int otherwise, const Product& product) {
    // Product returns its problem as a string, empty for success. Exceptions must end here,
    // because the callers are C or Fortran and cannot catch them.
    try {
        const std::string problem = product();
        return problem.empty() ? succeeded() : failed(status_of(problem, otherwise), problem);
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise report it as a bad
        // argument.
        return failed(MATKIT_NO_MEMORY, "not enough memory for the product");
    } catch (const std::exception& error) {
        return failed(MATKIT_BAD_ARGUMENT, error.what());
    }
}

// A C caller can pass a number that names no type, so the value is tested before anything relies
// on it.
bool known_type(matkit_type type) { return type >= MATKIT_INT8 && type <= MATKIT_INT32; }

kit::ElementType element_type(matkit_type type) {
    switch (type) {
        case MATKIT_INT8:
            return kit::ElementType::int8;
        case MATKIT_UINT8:
            return kit::ElementType::uint8;
        case MATKIT_INT16:
            return kit::ElementType::int16;
        case MATKIT_UINT16:
            return kit::ElementType::uint16;
        case MATKIT_INT32:
            break;
    }
    // A number that names no type also ends up as int32. A refused rank of a distributed call goes
    // through here before its refusal is agreed, so it needs some value to pass on.
    return kit::ElementType::int32;
}

// The inverse of element_type for the five types, used to report a run back to the caller.
matkit_type c_type(kit::ElementType type) {
    switch (type) {
        case kit::ElementType::int8:
            return MATKIT_INT8;
        case kit::ElementType::uint8:
            return MATKIT_UINT8;
        case kit::ElementType::int16:
            return MATKIT_INT16;
        case kit::ElementType::uint16:
            return MATKIT_UINT16;
        case kit::ElementType::int32:
            break;
    }
    return MATKIT_INT32;
}

// Why the arguments that every call shares cannot be, or empty.
std::string arguments_problem(matkit_type a_type, matkit_type b_type, matkit_mode mode) {
    // Checks A, then B, then the mode, and reports the first that fails. Sizes, pointers and
    // strides are left to the product itself.
    if (!known_type(a_type)) return "A's entry type " + std::to_string(static_cast<int>(a_type)) + " is none";
    if (!known_type(b_type)) return "B's entry type " + std::to_string(static_cast<int>(b_type)) + " is none";
    if (mode != MATKIT_OVERWRITE && mode != MATKIT_ACCUMULATE) {
        return "the mode " + std::to_string(static_cast<int>(mode)) + " is neither overwrite nor accumulate";
    }
    return {};
}

std::string mpi_problem() {
    int initialized = 0, finalized = 0;
    // MPI allows these two queries before MPI_Init and after MPI_Finalize, so they can be asked at
    // any time. MPI_Finalized matters as well, since MPI_Initialized stays true after the end.
    MPI_Initialized(&initialized);
    MPI_Finalized(&finalized);
    if (!initialized || finalized) return "MPI is not running: call MPI_Init first, and MPI_Finalize after";
    return {};
}

std::string mpi_problem(MPI_Comm comm) {
    // The communicator is looked at only once MPI is known to be running.
    if (std::string problem = mpi_problem(); !problem.empty()) return problem;
    if (comm == MPI_COMM_NULL) return "no communicator: MPI_COMM_NULL";
    return {};
}

// The request of a product of files, and why it cannot be made (empty where
// it can).
std::string file_request(const char* a, const char* b, const char* c, const matkit_file_options& given,
                         matkit::FileProduct& request) {
    // A std::string cannot be built from a null pointer, so a missing path becomes an empty one
    // here and is reported just below. A repeat below 1, such as the 0 of zeroed options, counts
    // as one multiply.
    request = {a != nullptr ? a : "", b != nullptr ? b : "", c != nullptr ? c : "", std::nullopt,
               given.order_prefix != 0, given.repeat < 1 ? 1 : given.repeat};
    if (a == nullptr || b == nullptr || c == nullptr) return "a path is missing";
    if (request.order_prefix) {
        // Only m is read for a prefix, and k and n are ignored: m = 1000 asks for 1000 x 1000 by
        // 1000 x 1000.
        if (given.m == 0) return "order_prefix asks for the order in m";
        request.shape = kit::Shape{given.m, given.m, given.m};
    } else if (given.m != 0 || given.k != 0 || given.n != 0) {
        request.shape = kit::Shape{given.m, given.k, given.n};
    }
    return request.shape ? matkit::shape_problem(*request.shape) : "";
}

// Serves both the planned callback and the final report. When the callback gets it, no multiply
// has been timed yet, so multiplies is 0.
matkit_run c_run(const matkit::RunRecord& record) {
    matkit_run run{};
    run.m = record.shape.m;
    run.k = record.shape.k;
    run.n = record.shape.n;
    run.a_type = c_type(record.a_type);
    run.b_type = c_type(record.b_type);
    run.processes = record.processes;
    run.grid_rows = record.grid_rows;
    run.grid_columns = record.grid_columns;
    run.hosts = record.hosts.hosts;
    run.hosts_without_room = record.hosts.without_room;
    run.hosts_unusable = record.hosts.unusable;
    run.hosts_unusable_error = record.hosts.unusable_error;
    run.route = matkit::kernels::info(record.route).name;
    run.route_name = matkit::kernels::info(record.route).report_name;
    run.route_held_back = record.held_back ? 1 : 0;
    run.setup_seconds = record.setup_seconds;
    run.read_seconds = record.read_seconds;
    run.multiplies = static_cast<int>(record.multiply_seconds.size());
    run.multiply_seconds_median = matkit::median_of(record.multiply_seconds);
    run.write_seconds = record.write_seconds;
    return run;
}

// A block is described by first index and count, rows before columns, so its rows run from first
// to first + count - 1.
matkit_block c_block(matkit::Range rows, matkit::Range columns) {
    return {rows.first, rows.count, columns.first, columns.count};
}

}  // namespace

extern "C" {

const char* matkit_last_error(void) { return last_error.c_str(); }

const char* matkit_version(void) { return kit::version; }

int matkit_default_threads(void) { return matkit::default_threads(); }

int matkit_multiply(int64_t m, int64_t n, int64_t k, matkit_type a_type, const void* a, int64_t lda,
                    matkit_type b_type, const void* b, int64_t ldb, int32_t* c, int64_t ldc, matkit_mode mode,
                    int threads) {
    // No other process takes part in this product, so a bad argument can return at once, unlike in
    // the distributed call.
    if (std::string problem = arguments_problem(a_type, b_type, mode); !problem.empty()) {
        return failed(MATKIT_BAD_ARGUMENT, problem);
    }
    return guarded(MATKIT_BAD_ARGUMENT, [&] {
        // The C argument order is m, n, k but a Shape is m, k, n. All three are int64_t, so the
        // compiler would not notice a swap.
        return matkit::multiply_local({m, k, n}, {element_type(a_type), a, lda}, {element_type(b_type), b, ldb}, c,
                                      ldc, mode == MATKIT_ACCUMULATE, threads);
    });
}

int matkit_layout_of(MPI_Comm comm, int64_t m, int64_t n, int64_t k, matkit_layout* layout) {
    // Asks only for the rank and size, which are local calls, so one process can ask for its
    // layout without the others.
    if (std::string problem = mpi_problem(comm); !problem.empty()) return failed(MATKIT_MPI_ERROR, problem);
    if (layout == nullptr) return failed(MATKIT_BAD_ARGUMENT, "no layout to fill");
    const kit::Shape shape{m, k, n};
    if (std::string problem = matkit::shape_problem(shape); !problem.empty()) {
        return failed(MATKIT_BAD_ARGUMENT, problem);
    }
    int rank = 0, size = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    // Must be the same grid and tile that layout_of gives multiply_blocks, as the caller sizes its
    // blocks by this answer. The grid is kept here because its rows and columns are reported too.
    const matkit::Grid grid = matkit::make_grid(shape, size);
    const matkit::Tile tile = grid.tile_of(rank);
    *layout = {grid.rows,
               grid.columns,
               tile.row,
               tile.column,
               c_block(tile.rows, tile.a_depth),
               c_block(tile.b_depth, tile.columns),
               c_block(tile.rows, tile.columns)};
    return succeeded();
}

int matkit_multiply_distributed(MPI_Comm comm, int64_t m, int64_t n, int64_t k, matkit_type a_type,
                                const void* a, int64_t lda, matkit_type b_type, const void* b, int64_t ldb,
                                int32_t* c, int64_t ldc, matkit_mode mode) {
    // Without a usable communicator there is no way to meet the other ranks, so this failure alone
    // returns before the collective part.
    if (std::string problem = mpi_problem(comm); !problem.empty()) return failed(MATKIT_MPI_ERROR, problem);
    // A rank that cannot take part still meets the others' first agreement,
    // where every rank learns why.
    const std::string refused = arguments_problem(a_type, b_type, mode);
    return guarded(MATKIT_BAD_ARGUMENT, [&] {
        // The record is needed by multiply_blocks but this call has nowhere to report it, so it is
        // dropped.
        matkit::RunRecord record;
        return matkit::multiply_blocks(comm, refused, {m, k, n}, {element_type(a_type), a, lda},
                                       {element_type(b_type), b, ldb}, c, ldc, mode == MATKIT_ACCUMULATE, record);
    });
}

int matkit_layout_of_f(MPI_Fint comm, int64_t m, int64_t n, int64_t k, matkit_layout* layout) {
    // Converting the Fortran handle is itself an MPI call, so MPI must be running first. The
    // converted communicator is tested for null by the C function.
    if (std::string problem = mpi_problem(); !problem.empty()) return failed(MATKIT_MPI_ERROR, problem);
    return matkit_layout_of(MPI_Comm_f2c(comm), m, n, k, layout);
}

int matkit_multiply_distributed_f(MPI_Fint comm, int64_t m, int64_t n, int64_t k, matkit_type a_type,
                                  const void* a, int64_t lda, matkit_type b_type, const void* b, int64_t ldb,
                                  int32_t* c, int64_t ldc, matkit_mode mode) {
    // As in matkit_layout_of_f, the check comes before the handle is converted.
    if (std::string problem = mpi_problem(); !problem.empty()) return failed(MATKIT_MPI_ERROR, problem);
    return matkit_multiply_distributed(MPI_Comm_f2c(comm), m, n, k, a_type, a, lda, b_type, b, ldb, c, ldc, mode);
}

int matkit_multiply_files(MPI_Comm comm, const char* a, const char* b, const char* c,
                          const matkit_file_options* options, matkit_run* run) {
    if (std::string problem = mpi_problem(comm); !problem.empty()) return failed(MATKIT_MPI_ERROR, problem);
    // Null options act as zeroed ones: no shape given, no order_prefix, one multiply and no
    // callbacks.
    const matkit_file_options none{};
    const matkit_file_options& given = options != nullptr ? *options : none;
    matkit::FileProduct request;
    // Not returned here: the refusal goes into the collective call, so that the other ranks learn
    // of it instead of waiting.
    const std::string refused = file_request(a, b, c, given, request);
    matkit::RunObserver observer;
    if (given.planned != nullptr) {
        // The lambdas hold `given` by reference, which works because the observer lives no longer
        // than this call.
        observer.planned = [&](const matkit::RunRecord& record) {
            // The plan is a local copy, so the callback's pointer is good only until the callback
            // returns.
            const matkit_run planned = c_run(record);
            given.planned(&planned, given.context);
        };
    }
    if (given.multiplying != nullptr) observer.multiplying = [&] { given.multiplying(given.context); };
    if (given.panel_done != nullptr) {
        observer.panel_done = [&](std::int64_t done, std::int64_t panels) {
            given.panel_done(done, panels, given.context);
        };
    }
    matkit::RunRecord record;
    const int status =
        guarded(MATKIT_FILE_ERROR, [&] { return matkit::multiply_files(comm, refused, request, observer, record); });
    // On failure neither the caller's run nor its array of seconds is touched.
    if (status != MATKIT_OK) return status;
    if (run != nullptr) *run = c_run(record);
    if (given.multiply_seconds != nullptr) {
        // Writes one entry for each multiply timed, so the caller's array needs room for as many
        // as the run reports in multiplies.
        std::copy(record.multiply_seconds.begin(), record.multiply_seconds.end(), given.multiply_seconds);
    }
    return status;
}

}  // extern "C"
