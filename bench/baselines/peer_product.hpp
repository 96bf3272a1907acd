// What the programs of the peer libraries share, so that bench/peers times
// each library's product the same way: A and B read from the kit's raw files
// (little-endian int32, row-major, no header) and converted to the library's
// own format before the clock starts; a small product first, untimed, so that
// the library has started its threads and made its code; then the product
// alone, timed; C written back as the int32 entries the kit writes, the
// library's result reduced modulo 2^32, so that it can be set byte for byte
// against tilecalc's C. One line of figures on stdout:
//   LIBRARY FUNCTION n N threads T SECONDS s RATE Gop/s
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace peer {

// The order the small warm-up product has, or n if smaller.
inline constexpr long warm_up_order = 64;

struct Arguments {
    long n = 0;
    int runs = 0;
    int threads = 0;
    std::string a, b, c;
};

// N RUNS THREADS A B C from argv[first] on; exits with the usage on anything else.
inline Arguments parse_arguments(int argc, char** argv, int first, const char* usage) {
    if (argc != first + 6) {
        std::fprintf(stderr, "usage: %s\n", usage);
        std::exit(2);
    }
    Arguments arguments;
    arguments.n = std::strtol(argv[first], nullptr, 10);
    arguments.runs = std::atoi(argv[first + 1]);
    arguments.threads = std::atoi(argv[first + 2]);
    arguments.a = argv[first + 3];
    arguments.b = argv[first + 4];
    arguments.c = argv[first + 5];
    if (arguments.n < 1 || arguments.runs < 1 || arguments.threads < 1) {
        std::fprintf(stderr, "usage: %s\n", usage);
        std::exit(2);
    }
    return arguments;
}

[[noreturn]] inline void fail(const std::string& problem) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::exit(1);
}

inline std::vector<std::int32_t> read_matrix(const std::string& path, long n) {
    std::vector<std::int32_t> entries(static_cast<std::size_t>(n * n));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) fail(path + ": cannot be opened");
    const std::size_t got = std::fread(entries.data(), sizeof(std::int32_t), entries.size(), file);
    std::fclose(file);
    if (got != entries.size()) fail(path + ": shorter than an order-" + std::to_string(n) + " matrix");
    return entries;
}

inline void write_matrix(const std::string& path, const std::vector<std::int32_t>& entries) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) fail(path + ": cannot be created");
    const std::size_t put = std::fwrite(entries.data(), sizeof(std::int32_t), entries.size(), file);
    if (std::fclose(file) != 0 || put != entries.size()) fail(path + ": cannot be written");
}

// A result entry modulo 2^32, as the int32 that 32-bit arithmetic which
// wraps would have made. A float result is always a whole number (sums of
// products of whole numbers, rounded to a float, stay whole), so fmod is
// exact on it; it is the float result's own residue, which is the kit's
// only while the float product is exact.
template <typename T>
std::int32_t wrapped(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        const double residue = std::fmod(static_cast<double>(value), 4294967296.0);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(residue)));
    } else {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
}

template <typename T>
std::vector<std::int32_t> wrapped_all(const T* entries, std::size_t count) {
    std::vector<std::int32_t> result(count);
    for (std::size_t i = 0; i < count; ++i) result[i] = wrapped(entries[i]);
    return result;
}

template <typename To>
std::vector<To> converted(const std::vector<std::int32_t>& entries) {
    return std::vector<To>(entries.begin(), entries.end());
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of `runs` timings of `product`.
template <typename Product>
double median_seconds(int runs, Product&& product) {
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        product();
        seconds.push_back(seconds_since(start));
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

inline void print_figures(const std::string& library, const char* function, long n, int threads, double seconds) {
    std::printf("%s %s n %ld threads %d %.6f s %.3f Gop/s\n", library.c_str(), function, n, threads, seconds,
                2.0 * n * n * n / seconds / 1e9);
}

}  // namespace peer
