// blocks_rate N RUNS KIND: libmatkit's product of blocks in memory over
// MPI_COMM_WORLD, C = A x B of order N, timed RUNS times: every rank fills
// its blocks once (KIND rawfill: entries in -10 to 10, as the kit's
// generators write them; full: the whole int32 range), then each call runs
// from a barrier to a barrier. It calls the function behind
// matkit_multiply_distributed itself, for the record of the call's phases
// that the C API keeps to itself. Rank 0 prints "blocks call median S s,
// fastest S s; setup S s, copy in S s, multiply S s, copy out S s", the
// phases' medians.
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "block_product.hpp"
#include "run_record.hpp"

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
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const kit::Shape shape{n, n, n};
    const matkit::Tile tile = matkit::layout_of(shape, rank, size);
    const std::int64_t rows = tile.rows.count, depth = tile.a_depth.count, columns = tile.columns.count;
    std::mt19937 random(static_cast<unsigned>(rank) + 1);
    std::uniform_int_distribution<std::int32_t> entry(full ? INT32_MIN : -10, full ? INT32_MAX : 10);
    std::vector<std::int32_t> a(static_cast<std::size_t>(rows * depth) + 1);
    std::vector<std::int32_t> b(static_cast<std::size_t>(tile.b_depth.count * columns) + 1);
    std::vector<std::int32_t> c(static_cast<std::size_t>(rows * columns) + 1);
    for (auto& value : a) value = entry(random);
    for (auto& value : b) value = entry(random);
    const matkit::Operand a_block{kit::ElementType::int32, a.data(), std::max<std::int64_t>(depth, 1)};
    const matkit::Operand b_block{kit::ElementType::int32, b.data(), std::max<std::int64_t>(columns, 1)};
    std::vector<double> calls, setups, copies_in, multiplies, copies_out;
    for (int run = 0; run < runs; ++run) {
        matkit::RunRecord record;
        MPI_Barrier(MPI_COMM_WORLD);
        const double start = MPI_Wtime();
        const std::string problem = matkit::multiply_blocks(MPI_COMM_WORLD, "", shape, a_block, b_block, c.data(),
                                                            std::max<std::int64_t>(columns, 1), false, record);
        MPI_Barrier(MPI_COMM_WORLD);
        calls.push_back(MPI_Wtime() - start);
        if (!problem.empty()) {
            std::fprintf(stderr, "blocks_rate: %s\n", problem.c_str());
            MPI_Finalize();
            return 1;
        }
        setups.push_back(record.setup_seconds);
        copies_in.push_back(record.read_seconds);
        multiplies.push_back(matkit::median_of(record.multiply_seconds));
        copies_out.push_back(record.write_seconds);
    }
    if (rank == 0) {
        std::printf("blocks call median %.6f s, fastest %.6f s; setup %.6f s, copy in %.6f s, multiply %.6f s, "
                    "copy out %.6f s\n",
                    matkit::median_of(calls), *std::min_element(calls.begin(), calls.end()),
                    matkit::median_of(setups), matkit::median_of(copies_in), matkit::median_of(multiplies),
                    matkit::median_of(copies_out));
    }
    MPI_Finalize();
    return 0;
}
