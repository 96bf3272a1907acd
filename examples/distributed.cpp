// Over a communicator of one's own: MPI_COMM_WORLD split in two halves, each
// of which multiplies a product of its own in the blocks that the library
// lays out, to show that the library takes the caller's communicator and
// touches no other. Each rank checks its block of C against the product
// computed directly from the formulas of A and B.
//
//   mpicxx -std=c++17 distributed.cpp $(pkg-config --cflags --libs matkit) -o distributed
//   mpirun -np 6 ./distributed
// matkit.hpp brings mpi.h, with MPI's C API alone.
#include <matkit/matkit.hpp>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The entries of A and B, from their places alone.
std::int16_t a_entry(std::int64_t i, std::int64_t j, int half) { return static_cast<std::int16_t>((i * 31 + j * 7 + half) % 601 - 300); }
std::int32_t b_entry(std::int64_t i, std::int64_t j) { return static_cast<std::int32_t>(i * 1000003 - j * 77777); }

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int world_rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &world_rank);
    const int half = world_rank % 2;
    MPI_Comm comm;
    MPI_Comm_split(MPI_COMM_WORLD, half, world_rank, &comm);
    const std::int64_t m = 257 + half, k = 130, n = 91;

    int status = 0;
    try {
        // Which blocks this rank holds, and those blocks filled in.
        const matkit::Layout layout = matkit::layout_of(comm, m, n, k);
        const matkit::Block& ab = layout.a;
        const matkit::Block& bb = layout.b;
        const matkit::Block& cb = layout.c;
        std::vector<std::int16_t> a(static_cast<std::size_t>(ab.rows * ab.columns));
        std::vector<std::int32_t> b(static_cast<std::size_t>(bb.rows * bb.columns));
        std::vector<std::int32_t> c(static_cast<std::size_t>(cb.rows * cb.columns));
        for (std::int64_t i = 0; i < ab.rows; ++i) {
            for (std::int64_t j = 0; j < ab.columns; ++j) a[i * ab.columns + j] = a_entry(ab.first_row + i, ab.first_column + j, half);
        }
        for (std::int64_t i = 0; i < bb.rows; ++i) {
            for (std::int64_t j = 0; j < bb.columns; ++j) b[i * bb.columns + j] = b_entry(bb.first_row + i, bb.first_column + j);
        }

        matkit::multiply(comm, m, n, k, a.data(), ab.columns, b.data(), bb.columns, c.data(), cb.columns);

        for (std::int64_t i = 0; i < cb.rows; ++i) {
            for (std::int64_t j = 0; j < cb.columns; ++j) {
                std::uint32_t sum = 0;
                for (std::int64_t p = 0; p < k; ++p) {
                    sum += static_cast<std::uint32_t>(a_entry(cb.first_row + i, p, half)) *
                           static_cast<std::uint32_t>(b_entry(p, cb.first_column + j));
                }
                if (static_cast<std::int32_t>(sum) != c[i * cb.columns + j]) status = 1;
            }
        }
        std::printf("half %d, grid %d x %d, rank at (%d, %d): its %lld x %lld block of C is %s\n", half, layout.grid_rows,
                    layout.grid_columns, layout.grid_row, layout.grid_column, static_cast<long long>(cb.rows),
                    static_cast<long long>(cb.columns), status == 0 ? "exact" : "WRONG");
    } catch (const matkit::Error& error) {
        std::fprintf(stderr, "distributed: %s\n", error.what());
        status = 1;
    }
    MPI_Comm_free(&comm);
    MPI_Finalize();
    return status;
}
