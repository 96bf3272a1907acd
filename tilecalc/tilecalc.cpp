// tilecalc: C = A x B with C divided into tiles over a two-dimensional grid
// of processes.
//
// Every process owns the same rows and columns of A, B and C, reads its tiles
// of A and B and writes its tile of C; the product runs over panels of the
// depth broadcast along the grid's rows and columns (summa.hpp), and the
// processes of a host share the work of each panel (host_tiles.hpp).
#include <mpi.h>

#include "host_share.hpp"
#include "host_tiles.hpp"
#include "memory_check.hpp"
#include "mpi_kit.hpp"
#include "plan.hpp"
#include "process_grid.hpp"
#include "report.hpp"
#include "run_names.hpp"
#include "start_checks.hpp"
#include "summa.hpp"
#include "tile_io.hpp"

namespace {

// Every phase starts and ends together on all processes, so rank 0's clock
// times the slowest process of each.
double synchronized_time() {
    MPI_Barrier(MPI_COMM_WORLD);
    return MPI_Wtime();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tilecalc;

    // The command line and the files, checked by every process.
    kit::MpiSession mpi(argc, argv);
    const int rank = mpi.rank();
    const kit::RunNames names = kit::run_names(argc > 1 ? argv[1] : "");
    if (!run_can_start(argc, names, rank)) return 1;
    const int n = names.n;

    // The grid, the memory of each host, and whether its processes share tiles.
    const Grid grid = make_grid(n, rank, mpi.size());
    const HostCommunicator host(rank);
    if (!kit::all_ok_lowest_failing_rank_reports(program, memory_problem(n, grid, host, rank))) return 1;
    const bool shared = tiles_shared(n, grid, host);
    print_plan(names, grid, host, shared, rank);

    // Files, tiles and the host's shared memory.
    Files files;
    if (!opened_everywhere(files, names)) return 1;
    Tiles tiles(grid);
    const HostTiles host_tiles(n, grid, host, shared, mpi.size());
    const kit::Datatype view = tile_view(n, grid);
    PhaseTimes times;

    double start = synchronized_time();
    if (!tiles_read_everywhere(files, names, view, tiles, rank)) return 1;
    times.read = synchronized_time() - start;

    start = synchronized_time();
    multiply(n, grid, tiles.a, tiles.b, host_tiles, rank == 0);
    times.multiply = synchronized_time() - start;

    start = synchronized_time();
    const TileShare& own = host_tiles.own();
    if (!product_written_everywhere(files, names, view, own.c, own.rows * own.columns, rank)) return 1;
    files.a.close();
    files.b.close();
    files.c.close();
    times.write = synchronized_time() - start;

    if (rank == 0) print_report(n, mpi.size(), times);
    return 0;
}
