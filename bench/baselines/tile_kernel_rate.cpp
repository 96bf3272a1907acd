// tile_kernel_rate N RUNS [ROUTE]: one route of tilecalc's local kernel
// alone on one order-N product in one process, entries in -10..10 as the
// kit's generators write them, narrowed to the route's entry type
// beforehand: the median over RUNS products of the time and of Gop/s (2 N^3
// operations: a multiply and an add per term). Without ROUTE, the route
// that tilecalc takes on this processor; a route it does not run prints
// "ROUTE not run here".
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "dispatch.hpp"
#include "entries.hpp"
#include "kernel.hpp"

namespace kernels = matkit::kernels;

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: tile_kernel_rate N RUNS [ROUTE]\n");
        return 1;
    }
    const std::size_t n = std::strtoul(argv[1], nullptr, 10);
    const int runs = std::atoi(argv[2]);
    const kernels::RouteSet runnable = kernels::runnable_routes();
    kernels::Route route = kernels::fastest_route({kernels::full_range, kernels::full_range}, runnable);
    if (argc == 4) {
        const auto named = kernels::route_named(argv[3]);
        if (!named) {
            std::fprintf(stderr, "tile_kernel_rate: no route %s\n", argv[3]);
            return 1;
        }
        route = *named;
    }
    const char* name = kernels::info(route).name;
    if (!runnable.contains(route)) {
        std::printf("%s not run here\n", name);
        return 0;
    }
    std::mt19937 engine(1);
    std::uniform_int_distribution<std::int32_t> values(-10, 10);
    std::vector<std::int32_t> a(n * n), b(n * n), c(n * n);
    for (auto& value : a) value = values(engine);
    for (auto& value : b) value = values(engine);
    const kernels::EntryType type = kernels::info(route).entries;
    kernels::narrow(a.data(), a.size(), type, a.data());
    kernels::narrow(b.data(), b.size(), type, b.data());
    kernels::Kernel kernel(route, {{-10, 10}, {-10, 10}});
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        std::fill(c.begin(), c.end(), 0);
        const auto start = std::chrono::steady_clock::now();
        kernel.multiply_add(a.data(), n, b.data(), n, c.data(), n, n, n, n);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("%s %zu %.4f s %.2f Gop/s (c[1] = %d)\n", name, n, median, 2.0 * n * n * n / median / 1e9,
                n > 1 ? c[1] : c[0]);
    return 0;
}
