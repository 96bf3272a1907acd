// tile_kernel_rate N RUNS: tilecalc's local kernel alone on one order-N
// product in one process: the median over RUNS products of the time and of
// Gop/s (2 N^3 operations: a multiply and an add per term).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "tile_kernel.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tile_kernel_rate N RUNS\n");
        return 1;
    }
    const std::size_t n = std::strtoul(argv[1], nullptr, 10);
    const int runs = std::atoi(argv[2]);
    std::mt19937 engine(1);
    std::uniform_int_distribution<std::int32_t> values(-10, 10);
    std::vector<std::int32_t> a(n * n), b(n * n), c(n * n);
    for (auto& value : a) value = values(engine);
    for (auto& value : b) value = values(engine);
    tilecalc::TileKernel kernel;
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        std::fill(c.begin(), c.end(), 0);
        const auto start = std::chrono::steady_clock::now();
        kernel.multiply_add({a.data(), n}, {b.data(), n}, {c.data(), n}, n, n, n);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("%s %zu %.4f s %.2f Gop/s (c[1] = %d)\n", tilecalc::TileKernel::instruction_set(), n, median,
                2.0 * n * n * n / median / 1e9, c[1]);
    return 0;
}
