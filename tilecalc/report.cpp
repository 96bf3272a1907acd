#include "report.hpp"

#include <mpi.h>

#include <cstdio>
#include <string>

#include "tile_kernel.hpp"

namespace tilecalc {
namespace {

// "667", or "666 to 667" when the tiles differ, over all processes.
std::string extent_text(int own) {
    int smallest = own;
    int largest = own;
    MPI_Allreduce(MPI_IN_PLACE, &smallest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &largest, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (smallest == largest) return std::to_string(own);
    return std::to_string(smallest) + " to " + std::to_string(largest);
}

}  // namespace

void print_plan(const kit::RunNames& names, const Grid& grid, const HostCommunicator& host, int hosts,
                Unshared unshared, int rank) {
    const std::string row_text = extent_text(grid.tile_rows.count);
    const std::string column_text = extent_text(grid.tile_columns.count);
    const int hosts_without_room = host.hosts_where(unshared == Unshared::no_room);
    const int hosts_unusable = host.hosts_where(unshared == Unshared::unusable);
    if (rank != 0) return;
    std::printf("%s = %s x %s, order %d\n", names.c.c_str(), names.a.c_str(), names.b.c_str(), names.n);
    std::printf("grid of %d x %d processes on %d host%s, tiles of %s rows by %s columns\n", grid.rows, grid.columns,
                hosts, hosts == 1 ? "" : "s", row_text.c_str(), column_text.c_str());
    if (hosts_without_room > 0) {
        std::printf("tiles not shared on %d of %d hosts: too little free space in /dev/shm; each process there "
                    "multiplies only its own tile\n",
                    hosts_without_room, hosts);
    }
    if (hosts_unusable > 0) {
        std::printf("tiles not shared on %d of %d hosts: /dev/shm cannot be written there; each process there "
                    "multiplies only its own tile\n",
                    hosts_unusable, hosts);
    }
    std::fflush(stdout);
}

// The rate of the multiply counts 2 n^3 operations: a multiply and an add for
// every term.
void print_report(int n, int processes, const PhaseTimes& times) {
    const double rate = 2.0 * n * n * static_cast<double>(n) / times.multiply / 1e9;
    std::printf("read %.3f s, multiply with communication %.3f s, write %.3f s\n", times.read, times.multiply,
                times.write);
    std::printf("%.2f Gop/s in the multiply, %.2f per process (%s kernel)\n", rate, rate / processes,
                TileKernel::instruction_set());
    std::fflush(stdout);
}

}  // namespace tilecalc
