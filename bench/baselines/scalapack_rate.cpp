// scalapack_rate N RUNS A B C, on P MPI processes: ScaLAPACK's pdgemm on the
// kit's files, timed as peer_product.hpp says, the clock between two
// barriers and the slowest process's time reported. The processes form a
// grid as square as P allows and hold the matrices block-cyclically in
// blocks of `block` x `block` doubles; each copies its own blocks out of the
// mapped files before the clock starts and writes its blocks of C into the
// mapped C after it. The BLAS under ScaLAPACK should run one thread a
// process (OPENBLAS_NUM_THREADS=1), which bench/peers sets.
//
// ScaLAPACK is column-major and the kit's files are row-major: a row-major
// matrix read as column-major is its transpose, so C = A B is computed as
// C^T = B^T A^T, with the files of B and A as pdgemm's first and second
// operands, and the column-major C^T that results is the row-major C.
#include <fcntl.h>
#include <mpi.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "mpi_kit.hpp"
#include "peer_product.hpp"

extern "C" {
void Cblacs_pinfo(int* rank, int* processes);
void Cblacs_get(int context, int what, int* value);
void Cblacs_gridinit(int* context, const char* order, int rows, int columns);
void Cblacs_gridinfo(int context, int* rows, int* columns, int* row, int* column);
void Cblacs_gridexit(int context);
int numroc_(const int* n, const int* block, const int* process, const int* first_process, const int* processes);
void descinit_(int* descriptor, const int* rows, const int* columns, const int* row_block, const int* column_block,
               const int* first_row, const int* first_column, const int* context, const int* leading, int* info);
void pdgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
             const double* a, const int* ia, const int* ja, const int* desca, const double* b, const int* ib,
             const int* jb, const int* descb, const double* beta, double* c, const int* ic, const int* jc,
             const int* descc);
}

namespace {

constexpr int block = 128;

// A file mapped whole, unmapped when it goes.
class Mapping {
public:
    Mapping(const std::string& path, std::size_t bytes, bool writable) : bytes_(bytes) {
        const int fd = open(path.c_str(), writable ? O_RDWR : O_RDONLY);
        if (fd < 0) peer::fail(path + ": cannot be opened");
        data_ = mmap(nullptr, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (data_ == MAP_FAILED) peer::fail(path + ": cannot be mapped");
    }
    ~Mapping() { munmap(data_, bytes_); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    std::int32_t* entries() const { return static_cast<std::int32_t*>(data_); }

private:
    std::size_t bytes_;
    void* data_ = nullptr;
};

struct Grid {
    int context = 0, rows = 0, columns = 0, row = 0, column = 0;
};

Grid square_grid(int processes) {
    Grid grid;
    grid.rows = static_cast<int>(std::sqrt(static_cast<double>(processes)));
    while (processes % grid.rows != 0) --grid.rows;
    Cblacs_get(-1, 0, &grid.context);
    Cblacs_gridinit(&grid.context, "Row", grid.rows, processes / grid.rows);
    Cblacs_gridinfo(grid.context, &grid.rows, &grid.columns, &grid.row, &grid.column);
    return grid;
}

// This process's share of a block-cyclic column-major n x n matrix.
struct LocalShare {
    int rows = 0, columns = 0;
    int descriptor[9] = {};
    std::vector<double> entries;

    // The global index of local row or column `local` of a process at
    // position `position` among `count`.
    static long global(int local, int position, int count) {
        return (long{local / block} * count + position) * block + local % block;
    }
};

LocalShare share_of(int n, const Grid& grid) {
    const int zero = 0;
    LocalShare share;
    share.rows = numroc_(&n, &block, &grid.row, &zero, &grid.rows);
    share.columns = numroc_(&n, &block, &grid.column, &zero, &grid.columns);
    const int leading = std::max(1, share.rows);
    int info = 0;
    descinit_(share.descriptor, &n, &n, &block, &block, &zero, &zero, &grid.context, &leading, &info);
    if (info != 0) peer::fail("scalapack_rate: descinit failed with info " + std::to_string(info));
    share.entries.assign(static_cast<std::size_t>(share.rows) * share.columns, 0.0);
    return share;
}

// Column-major entry (i, j) of the matrix a row-major file holds read as
// column-major is the file's entry j * n + i.
void copy_in(LocalShare& share, const std::int32_t* file, long n, const Grid& grid) {
    for (int lj = 0; lj < share.columns; ++lj) {
        const long j = LocalShare::global(lj, grid.column, grid.columns);
        for (int li = 0; li < share.rows; ++li)
            share.entries[std::size_t(lj) * share.rows + li] = file[j * n + LocalShare::global(li, grid.row, grid.rows)];
    }
}

void copy_out(const LocalShare& share, std::int32_t* file, long n, const Grid& grid) {
    for (int lj = 0; lj < share.columns; ++lj) {
        const long j = LocalShare::global(lj, grid.column, grid.columns);
        for (int li = 0; li < share.rows; ++li)
            file[j * n + LocalShare::global(li, grid.row, grid.rows)] =
                peer::wrapped(share.entries[std::size_t(lj) * share.rows + li]);
    }
}

// first x second on their leading order x order blocks.
void multiply(const LocalShare& first, const LocalShare& second, LocalShare& product, int order) {
    const int one = 1;
    const double alpha = 1.0, beta = 0.0;
    pdgemm_("N", "N", &order, &order, &order, &alpha, first.entries.data(), &one, &one, first.descriptor,
            second.entries.data(), &one, &one, second.descriptor, &beta, product.entries.data(), &one, &one,
            product.descriptor);
}

// One timed product: the time of the process that took longest.
double slowest_product(const LocalShare& first, const LocalShare& second, LocalShare& product, int n) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    multiply(first, second, product, n);
    const double mine = MPI_Wtime() - start;
    double slowest = 0;
    MPI_Allreduce(&mine, &slowest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return slowest;
}

void make_file(const std::string& path, std::size_t bytes) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) peer::fail(path + ": cannot be created");
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    kit::MpiSession mpi(argc, argv);
    if (argc != 6) {
        if (mpi.rank() == 0) std::fprintf(stderr, "usage: scalapack_rate N RUNS A B C\n");
        return 2;
    }
    const int n = std::atoi(argv[1]);
    const int runs = std::atoi(argv[2]);
    const std::string a_path = argv[3], b_path = argv[4], c_path = argv[5];
    const std::size_t bytes = std::size_t(n) * n * sizeof(std::int32_t);
    const Grid grid = square_grid(mpi.size());
    LocalShare first = share_of(n, grid), second = share_of(n, grid), product = share_of(n, grid);
    {
        const Mapping a(a_path, bytes, false), b(b_path, bytes, false);
        copy_in(first, b.entries(), n, grid);
        copy_in(second, a.entries(), n, grid);
    }
    multiply(first, second, product, std::min<int>(n, peer::warm_up_order));
    std::vector<double> slowest;
    for (int run = 0; run < runs; ++run) slowest.push_back(slowest_product(first, second, product, n));
    std::sort(slowest.begin(), slowest.end());
    if (mpi.rank() == 0) make_file(c_path, bytes);
    MPI_Barrier(MPI_COMM_WORLD);
    {
        const Mapping c(c_path, bytes, true);
        copy_out(product, c.entries(), n, grid);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    if (mpi.rank() == 0) {
        const std::string library = "ScaLAPACK (" + std::to_string(grid.rows) + " x " +
                                    std::to_string(grid.columns) + " processes of one thread, blocks of " +
                                    std::to_string(block) + ")";
        peer::print_figures(library, "pdgemm", n, mpi.size(), slowest[slowest.size() / 2]);
    }
    Cblacs_gridexit(grid.context);
    return 0;
}
