// tilecalc: C = A x B with C divided into tiles over a two-dimensional grid
// of processes.
//
// Every process owns the same rows and columns of A, B and C, reads its tiles
// of A and B and writes its tile of C; the product runs over panels of the
// depth broadcast along the grid's rows and columns (summa.hpp), and the
// processes of a host share the work of each panel (host_tiles.hpp). C is
// replaced only by the whole product (product_file.hpp).
#include <mpi.h>

#include <csignal>
#include <string>

#include "host_share.hpp"
#include "host_tiles.hpp"
#include "input_tiles.hpp"
#include "io_path.hpp"
#include "memory_check.hpp"
#include "mpi_kit.hpp"
#include "plan.hpp"
#include "process_grid.hpp"
#include "product_file.hpp"
#include "report.hpp"
#include "run_names.hpp"
#include "start_checks.hpp"
#include "summa.hpp"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    using namespace tilecalc;

    // A write past a file-size limit then fails with EFBIG and is reported,
    // rather than ending the process unseen.
    std::signal(SIGXFSZ, SIG_IGN);

    // The command line and the files, checked by every process.
    kit::MpiSession mpi(argc, argv);
    const int rank = mpi.rank();
    const kit::RunNames names = kit::run_names(argc > 1 ? argv[1] : "");
    InputIdentities inputs;
    if (!run_can_start(argc, names, rank, inputs)) return 1;
    const int n = names.n;

    // The grid and the memory of each host: the tiles of C and the panels,
    // shared by the host's processes where it can, and each one's tiles of A and B.
    const Grid grid = make_grid(n, rank, mpi.size());
    const HostCommunicator host(rank);
    if (!agreed(memory_problem(n, grid, host, rank), rank)) return 1;
    const HostTiles host_tiles(n, grid, host, mpi.size());
    Tiles tiles;
    if (!agreed(memory_mapping_problem(host_tiles, tiles, grid), rank)) return 1;

    // C's scratch file, with the room for the product taken before the work.
    const int hosts = host.host_count();
    const IoPath path = io_path_for(hosts);
    ProductFile product;
    if (!agreed(product.prepare(path, names, rank), rank)) return 1;
    print_plan(names, grid, host, hosts, host_tiles.unshared(), rank);
    PhaseTimes times;

    double start = synchronized_time();
    if (!agreed(read_tiles(path, names, grid, inputs, tiles), rank)) return 1;
    times.read = synchronized_time() - start;

    start = synchronized_time();
    multiply(n, grid, tiles.a(), tiles.b(), host_tiles, rank == 0);
    times.multiply = synchronized_time() - start;

    start = synchronized_time();
    std::string problem = product.write_tile(grid, host_tiles.own().c);
    if (const std::string closed = product.close(); problem.empty()) problem = closed;
    if (!agreed(problem, rank)) return 1;
    if (!kit::all_ok_rank0_reports(program, rank == 0 ? product.commit() : "")) return 1;
    times.write = synchronized_time() - start;

    if (rank == 0) print_report(n, mpi.size(), times);
    return 0;
}
