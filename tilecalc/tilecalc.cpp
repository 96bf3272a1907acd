// tilecalc: C = A x B with C divided into tiles over a two-dimensional grid
// of processes.
//
// Every process owns the same rows and columns of A, B and C, reads its tiles
// of A and B and writes its tile of C; the product runs over panels of the
// depth broadcast along the grid's rows and columns (summa.hpp), and the
// processes of a host share the work of each panel (host_tiles.hpp). C is
// replaced only by the whole product (product_file.hpp).
#include <mpi.h>

#include <chrono>
#include <csignal>
#include <string>

#include "command_line.hpp"
#include "host_share.hpp"
#include "host_tiles.hpp"
#include "input_tiles.hpp"
#include "io_path.hpp"
#include "memory_check.hpp"
#include "mpi_kit.hpp"
#include "plan.hpp"
#include "problem.hpp"
#include "process_grid.hpp"
#include "product_file.hpp"
#include "report.hpp"
#include "route_choice.hpp"
#include "run_names.hpp"
#include "setup_agreement.hpp"
#include "start_checks.hpp"
#include "summa.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Every phase starts and ends together on all processes, so rank 0's clock
// times the slowest process of each.
double synchronized_time() {
    MPI_Barrier(MPI_COMM_WORLD);
    return MPI_Wtime();
}

// True on every process when no process has a problem; otherwise the lowest
// one with a problem has printed it.
bool agreed(const std::string& problem, int rank) {
    return kit::all_ok_lowest_failing_rank_reports(tilecalc::program, kit::seen_on_process(rank, problem));
}

std::string memory_mapping_problem(const tilecalc::HostTiles& host_tiles, tilecalc::Tiles& tiles,
                                   const tilecalc::Grid& grid) {
    std::string problem = host_tiles.problem();
    if (problem.empty()) problem = tiles.allocate(grid);
    return problem.empty() ? "" : "not enough memory for the tiles: " + problem;
}

// A problem that every process has found alike, from what all agreed on:
// rank 0 says it. True when there is none.
bool answered_alike(const std::string& problem, int rank) {
    if (!problem.empty() && rank == 0) kit::report_problem(tilecalc::program, problem);
    return problem.empty();
}

// --help and --version, answered once, by rank 0.
bool answered_request(const tilecalc::Invocation& invocation, int rank) {
    if (invocation.request == kit::Request::help && rank == 0) kit::print_help(tilecalc::program_text());
    if (invocation.request == kit::Request::version && rank == 0) kit::print_version(tilecalc::program_text());
    return invocation.request == kit::Request::help || invocation.request == kit::Request::version;
}

// The longest time that any process took to start.
double slowest_start(double own) {
    double slowest = own;
    MPI_Reduce(&own, &slowest, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    return slowest;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tilecalc;
    const Clock::time_point entered = Clock::now();

    // A write past a file-size limit then fails with EFBIG and is reported,
    // rather than ending the process unseen.
    std::signal(SIGXFSZ, SIG_IGN);

    // The command line and the files, checked by every process.
    kit::MpiSession mpi(argc, argv);
    PhaseTimes times;
    times.start = seconds_since(entered);
    const Clock::time_point started = Clock::now();
    const int rank = mpi.rank();
    const Invocation invocation = read_invocation(argc, argv);
    if (answered_request(invocation, rank)) return 0;
    const kit::RunNames names = kit::run_names(invocation.size_text);
    InputIdentities inputs;
    if (!run_can_start(invocation, names, rank, inputs)) return 1;
    const int n = names.n;
    const bool text = invocation.report == ReportForm::text;

    // The grid and the memory of each host: the tiles of C and the panels,
    // shared by the host's processes where it can, and each one's tiles of A and B.
    const Grid grid = make_grid(n, rank, mpi.size());
    const GridLines lines = make_grid_lines(grid);
    const HostCommunicator host(rank);
    if (!agreed(memory_problem(n, grid, host), rank)) return 1;
    const HostTiles host_tiles(n, grid, host, mpi.size());
    Tiles tiles;
    const SetupAgreement setup = agree_setup(memory_mapping_problem(host_tiles, tiles, grid), host,
                                             host_tiles.unshared(), rank);
    if (!setup.ok) return 1;
    const HostFacts& hosts = setup.hosts;

    // The routes of the kernel that every process runs; one that
    // MATKIT_KERNEL names must be one of them. Every process comes to the
    // same verdict from what all agreed; rank 0 says it.
    if (!answered_alike(forced_route_problem(setup.runnable, setup.forced_alike), rank)) return 1;
    if (text && rank == 0) print_plan(names, grid, hosts);

    // The tiles of A and B, and the route that all their entries allow, in
    // whose width the tiles then are.
    double start = synchronized_time();
    times.setup = seconds_since(started);
    const IoPath path = io_path_for(hosts.hosts);
    const std::string read_problem = read_tiles(path, names, grid, inputs, tiles);
    kernels::EntryRange range = read_problem.empty() ? tiles.range() : kernels::EntryRange{};
    if (!read_and_range_agreed(read_problem, range, rank)) return 1;
    const kernels::RouteChoice choice =
        kernels::choose_route(range, setup.runnable.everywhere, kernels::forced_route_name());
    if (!answered_alike(choice.problem, rank)) return 1;
    tiles.narrow(kernels::info(choice.route).entries);
    times.read = synchronized_time() - start;

    // C's scratch file, with the room for the product taken before the work:
    // the last of the set-up.
    const Clock::time_point preparing = Clock::now();
    ProductFile product;
    if (!agreed(product.prepare(path, host_tiles, names, rank), rank)) return 1;
    times.setup += seconds_since(preparing);

    start = synchronized_time();
    multiply(n, grid, lines, tiles.a(), tiles.b(), host_tiles, choice.route, text && rank == 0);
    const double multiplied = synchronized_time();
    times.multiply = multiplied - start;

    // The write starts where the multiply ended, on every process at once.
    start = multiplied;
    std::string problem = product.write(host_tiles, rank);
    if (const std::string closed = product.close(); problem.empty()) problem = closed;
    if (!agreed(problem, rank)) return 1;
    if (!kit::all_ok_rank0_reports(program, rank == 0 ? product.commit() : "")) return 1;
    times.write = synchronized_time() - start;

    times.start = slowest_start(times.start);
    const KernelFacts kernel{choice.route,
                             kernels::forced_route_name() == nullptr && held_back(choice.route, range, setup.runnable)};
    if (rank == 0) print_report(invocation.report, names, mpi.size(), grid, hosts, kernel, times);
    return 0;
}
