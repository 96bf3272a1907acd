// blocks_rate N RUNS KIND: libmatkit's product of blocks in memory over
// MPI_COMM_WORLD, C = A x B of order N, timed RUNS times as a caller sees
// it: every rank fills its blocks once (KIND rawfill: entries in -10 to
// 10, as the kit's generators write them; full: the whole int32 range),
// then each call runs from a barrier to a barrier. Rank 0 prints
// "blocks call median S s, fastest S s".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

// matkit_mpi.h brings mpi.h, with MPI's C API alone.
#include "matkit/matkit_mpi.h"

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: blocks_rate N RUNS rawfill|full\n");
        MPI_Finalize();
        return 2;
    }
    const std::int64_t n = std::atoll(argv[1]);
    const int runs = std::atoi(argv[2]);
    const bool full = std::strcmp(argv[3], "full") == 0;
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    matkit_layout layout{};
    if (matkit_layout_of(MPI_COMM_WORLD, n, n, n, &layout) != MATKIT_OK) {
        std::fprintf(stderr, "blocks_rate: %s\n", matkit_last_error());
        MPI_Finalize();
        return 1;
    }
    std::mt19937 random(static_cast<unsigned>(rank) + 1);
    std::uniform_int_distribution<std::int32_t> entry(full ? INT32_MIN : -10, full ? INT32_MAX : 10);
    std::vector<std::int32_t> a(static_cast<std::size_t>(layout.a.rows * layout.a.columns) + 1);
    std::vector<std::int32_t> b(static_cast<std::size_t>(layout.b.rows * layout.b.columns) + 1);
    std::vector<std::int32_t> c(static_cast<std::size_t>(layout.c.rows * layout.c.columns) + 1);
    for (auto& value : a) value = entry(random);
    for (auto& value : b) value = entry(random);
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        MPI_Barrier(MPI_COMM_WORLD);
        const double start = MPI_Wtime();
        const int status = matkit_multiply_distributed(MPI_COMM_WORLD, n, n, n, MATKIT_INT32, a.data(),
                                                       std::max<std::int64_t>(layout.a.columns, 1), MATKIT_INT32,
                                                       b.data(), std::max<std::int64_t>(layout.b.columns, 1),
                                                       c.data(), std::max<std::int64_t>(layout.c.columns, 1),
                                                       MATKIT_OVERWRITE);
        MPI_Barrier(MPI_COMM_WORLD);
        seconds.push_back(MPI_Wtime() - start);
        if (status != MATKIT_OK) {
            std::fprintf(stderr, "blocks_rate: %s\n", matkit_last_error());
            MPI_Finalize();
            return 1;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    if (rank == 0) std::printf("blocks call median %.6f s, fastest %.6f s\n", seconds[seconds.size() / 2], seconds[0]);
    MPI_Finalize();
    return 0;
}
