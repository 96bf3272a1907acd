// eigen_rate N RUNS: Eigen's int32 matrix product on one order-N product in
// one thread, timed as tile_kernel_rate times tilecalc's kernel, on entries
// in -10..10 of its own.
// eigen_rate N RUNS THREADS A B C: the same product on the kit's files, in
// THREADS threads (where the build has OpenMP), timed as peer_product.hpp
// says for bench/peers. The build makes int32 arithmetic wrap (-fwrapv), so
// that C is the product modulo 2^32 for any entries.
#include <Eigen/Dense>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "peer_product.hpp"

namespace {

using Matrix = Eigen::Matrix<std::int32_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

Matrix random_matrix(long n, std::mt19937& engine) {
    std::uniform_int_distribution<std::int32_t> values(-10, 10);
    Matrix matrix(n, n);
    for (long i = 0; i < n * n; ++i) matrix.data()[i] = values(engine);
    return matrix;
}

Matrix matrix_of(const std::vector<std::int32_t>& entries, long n) {
    return Eigen::Map<const Matrix>(entries.data(), n, n);
}

std::string eigen_version() {
    return "Eigen " + std::to_string(EIGEN_WORLD_VERSION) + "." + std::to_string(EIGEN_MAJOR_VERSION) + "." +
           std::to_string(EIGEN_MINOR_VERSION);
}

int own_entries(long n, int runs) {
    Eigen::setNbThreads(1);
    std::mt19937 engine(1);
    const Matrix a = random_matrix(n, engine);
    const Matrix b = random_matrix(n, engine);
    Matrix c(n, n);
    const double median = peer::median_seconds(runs, [&] { c.noalias() = a * b; });
    std::printf("%s %ld %.4f s %.2f Gop/s (c(0,1) = %d)\n", eigen_version().c_str(), n, median,
                2.0 * n * n * n / median / 1e9, c(0, 1));
    return 0;
}

int kit_files(const peer::Arguments& arguments) {
    const long n = arguments.n;
    Eigen::setNbThreads(arguments.threads);
    const Matrix a = matrix_of(peer::read_matrix(arguments.a, n), n);
    const Matrix b = matrix_of(peer::read_matrix(arguments.b, n), n);
    Matrix c = Matrix::Zero(n, n);
    const long order = std::min(n, peer::warm_up_order);
    c.topLeftCorner(order, order).noalias() = a.topLeftCorner(order, order) * b.topLeftCorner(order, order);
    const double seconds = peer::median_seconds(arguments.runs, [&] { c.noalias() = a * b; });
    peer::write_matrix(arguments.c, std::vector<std::int32_t>(c.data(), c.data() + c.size()));
    peer::print_figures(eigen_version(), "int32 product", n, Eigen::nbThreads(), seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return own_entries(std::strtol(argv[1], nullptr, 10), std::atoi(argv[2]));
    return kit_files(peer::parse_arguments(argc, argv, 1, "eigen_rate N RUNS [THREADS A B C]"));
}
