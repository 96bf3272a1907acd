// eigen_rate N RUNS: Eigen's int32 matrix product on one order-N product in
// one thread, timed as tile_kernel_rate times tilecalc's kernel. The entries
// lie in -10..10, so no sum overflows a signed 32-bit int.
#include <Eigen/Dense>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: eigen_rate N RUNS\n");
        return 1;
    }
    const long n = std::strtol(argv[1], nullptr, 10);
    const int runs = std::atoi(argv[2]);
    Eigen::setNbThreads(1);
    using Matrix = Eigen::Matrix<std::int32_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    std::mt19937 engine(1);
    std::uniform_int_distribution<std::int32_t> values(-10, 10);
    Matrix a(n, n), b(n, n), c(n, n);
    for (long i = 0; i < n * n; ++i) a.data()[i] = values(engine);
    for (long i = 0; i < n * n; ++i) b.data()[i] = values(engine);
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        c.noalias() = a * b;
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("Eigen %d.%d.%d %ld %.4f s %.2f Gop/s (c(0,1) = %d)\n", EIGEN_WORLD_VERSION, EIGEN_MAJOR_VERSION,
                EIGEN_MINOR_VERSION, n, median, 2.0 * n * n * n / median / 1e9, c(0, 1));
    return 0;
}
