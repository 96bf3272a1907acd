// model_probe WHAT [FILE]: one of the machine's costs that the cost model of
// the multipliers is built from, measured in-process with MPI_Wtime so that
// mpirun's start-up stays out of it. Rank 0 prints "name value unit" lines.
//
//   pingpong          ranks 0 and 1 bounce messages of 4 B to 1 MiB: one-way time
//   serve REQUESTS    rank 0 answers requests from ranks 2 and up: time per request
//   readat FILE       every rank: MPI_File_read_at of 1 int and of n ints
//                     (n from the file's length), spancalc's strided walk
//   seekread FILE     rank 0: fseek + fread of 4 bytes and of n ints
//   dot FILE          rank 0: the farms' workers' dot product of two rows of n ints
//
// FILE is a binary matrix file; per-call costs are medians of several timed
// batches, each batch long enough to be well above the clock's resolution.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mpi_kit.hpp"
#include "stdio_file.hpp"
#include "wrapping.hpp"

namespace {

constexpr int batches = 7;
constexpr double batch_seconds = 0.05;

void print_value(const std::string& name, double value, const char* unit) {
    std::printf("%s %.6g %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

// Seconds per call of `step`: how many calls fill a batch is found first, so
// that cheap and dear calls are timed alike.
double seconds_per_call(const std::function<void(long)>& step) {
    long calls = 1;
    for (;;) {
        const double start = MPI_Wtime();
        for (long i = 0; i < calls; ++i) step(i);
        if (MPI_Wtime() - start > batch_seconds / 4 || calls > (1L << 30)) break;
        calls *= 2;
    }
    calls *= 4;
    std::vector<double> per_call;
    for (int b = 0; b < batches; ++b) {
        const double start = MPI_Wtime();
        for (long i = 0; i < calls; ++i) step(i);
        per_call.push_back((MPI_Wtime() - start) / static_cast<double>(calls));
    }
    std::nth_element(per_call.begin(), per_call.begin() + batches / 2, per_call.end());
    return per_call[batches / 2];
}

// Ranks 0 and 1 bounce a message; every other rank only waits. Rank 0 sizes
// the batches from one timed trip and tells rank 1, so that the pair stays in
// step on slow links as on fast ones.
void pingpong(int rank) {
    auto trip = [rank](std::vector<char>& buffer) {
        const int bytes = static_cast<int>(buffer.size());
        if (rank == 0) {
            MPI_Send(buffer.data(), bytes, MPI_BYTE, 1, 0, MPI_COMM_WORLD);
            MPI_Recv(buffer.data(), bytes, MPI_BYTE, 1, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        } else if (rank == 1) {
            MPI_Recv(buffer.data(), bytes, MPI_BYTE, 0, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            MPI_Send(buffer.data(), bytes, MPI_BYTE, 0, 0, MPI_COMM_WORLD);
        }
    };
    // Powers of 4, and more sizes where shared memory's eager messages end,
    // which is where the farms' orders lie.
    for (int bytes : {4, 16, 64, 256, 1024, 2048, 3072, 4000, 4096, 8192, 16384, 65536, 262144, 1 << 20}) {
        std::vector<char> buffer(bytes);
        const double start = MPI_Wtime();
        for (int warm_up = 0; warm_up < 3; ++warm_up) trip(buffer);
        int trips = static_cast<int>(batch_seconds / ((MPI_Wtime() - start) / 3)) + 1;
        MPI_Bcast(&trips, 1, MPI_INT, 0, MPI_COMM_WORLD);
        double best = 1e30;
        for (int b = 0; b < batches; ++b) {
            MPI_Barrier(MPI_COMM_WORLD);
            const double batch_start = MPI_Wtime();
            for (int t = 0; t < trips; ++t) trip(buffer);
            // The quickest batch: a message's own cost, without the pauses
            // that other jobs on the machine put into some batches.
            best = std::min(best, (MPI_Wtime() - batch_start) / (2.0 * trips));
        }
        if (rank == 0) print_value("pingpong_" + std::to_string(bytes), best * 1e6, "us");
    }
}

// A farm's master at its bare service: rank 0 answers REQUESTS 8-byte
// requests from any source with 4 bytes, as many clients (ranks 2 and up)
// asking as fast as they can, while rank 1 waits as a collector does; then
// it stops every client and rank 1. Rank 0 prints the time per request.
void serve(int rank, int processes, long requests) {
    std::int32_t message[2] = {0, 0};
    if (rank == 0) {
        MPI_Barrier(MPI_COMM_WORLD);
        const double start = MPI_Wtime();
        for (long served = 0; served < requests + processes - 2; ++served) {
            MPI_Status status;
            MPI_Recv(message, 2, MPI_INT, MPI_ANY_SOURCE, 1, MPI_COMM_WORLD, &status);
            message[0] = served < requests ? 1 : 0;
            MPI_Send(message, 1, MPI_INT, status.MPI_SOURCE, 2, MPI_COMM_WORLD);
        }
        const double seconds = MPI_Wtime() - start;
        MPI_Send(message, 1, MPI_INT, 1, 3, MPI_COMM_WORLD);
        print_value("serve", seconds / static_cast<double>(requests) * 1e6, "us");
    } else if (rank == 1) {
        MPI_Barrier(MPI_COMM_WORLD);
        MPI_Recv(message, 1, MPI_INT, 0, 3, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    } else {
        MPI_Barrier(MPI_COMM_WORLD);
        do {
            MPI_Send(message, 2, MPI_INT, 0, 1, MPI_COMM_WORLD);
            MPI_Recv(message, 1, MPI_INT, 0, 2, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        } while (message[0] == 1);
    }
}

long order_of_file(MPI_Offset bytes) { return std::lround(std::sqrt(static_cast<double>(bytes / 4))); }

// Every rank walks down the columns of the file with single-int reads, as
// spancalc reads B, and then reads whole rows; rank 0 prints the median of
// the ranks' per-call costs, measured while all of them read.
void readat(int rank, int processes, const char* name) {
    kit::MpiFile file;
    file.open(name, MPI_MODE_RDONLY);
    MPI_Offset bytes = 0;
    MPI_File_get_size(file.get(), &bytes);
    const long n = order_of_file(bytes);
    std::vector<std::int32_t> row(n);
    auto all_ranks_median = [&](double mine) {
        std::vector<double> all(processes);
        MPI_Gather(&mine, 1, MPI_DOUBLE, all.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
        std::sort(all.begin(), all.end());
        return all[processes / 2];
    };
    MPI_Barrier(MPI_COMM_WORLD);
    const double one = seconds_per_call([&](long i) {
        const long cell = (i % n) * n + (i / n + rank) % n;
        MPI_File_read_at(file.get(), MPI_Offset{cell} * 4, row.data(), 1, MPI_INT, MPI_STATUS_IGNORE);
    });
    const double one_median = all_ranks_median(one);
    MPI_Barrier(MPI_COMM_WORLD);
    const double whole = seconds_per_call([&](long i) {
        MPI_File_read_at(file.get(), MPI_Offset{(i + rank) % n} * n * 4, row.data(), static_cast<int>(n),
                         MPI_INT, MPI_STATUS_IGNORE);
    });
    const double whole_median = all_ranks_median(whole);
    if (rank == 0) {
        print_value("readat_1", one_median * 1e6, "us");
        print_value("readat_n", whole_median * 1e6, "us");
    }
}

// fseek + fread as the transpose of B reads it (one int, a row apart) and as
// rowfarm's master reads a column of the transposed file (n ints).
void seekread(int rank, const char* name) {
    if (rank != 0) return;
    kit::File file(std::fopen(name, "rb"));
    std::fseek(file.get(), 0, SEEK_END);
    const long n = order_of_file(std::ftell(file.get()));
    std::vector<std::int32_t> row(n);
    std::size_t got = 0;
    const double one = seconds_per_call([&](long i) {
        std::fseek(file.get(), ((i % n) * n + (i / n) % n) * 4, SEEK_SET);
        got += std::fread(row.data(), 4, 1, file.get());
    });
    const double whole = seconds_per_call([&](long i) {
        std::fseek(file.get(), (i % n) * n * 4, SEEK_SET);
        got += std::fread(row.data(), 4, n, file.get());
    });
    print_value("seekread_1", one * 1e6, "us");
    print_value("seekread_n", whole * 1e6, "us");
    if (got == 0) std::printf("nothing read\n");
}

// The farms' workers' dot product of two rows of n ints, as they compute it.
void dot(int rank, const char* name) {
    if (rank != 0) return;
    kit::File file(std::fopen(name, "rb"));
    std::fseek(file.get(), 0, SEEK_END);
    const long n = order_of_file(std::ftell(file.get()));
    std::fseek(file.get(), 0, SEEK_SET);
    std::vector<std::int32_t> rows(2 * n);
    if (std::fread(rows.data(), 4, 2 * n, file.get()) != static_cast<std::size_t>(2 * n)) return;
    std::uint32_t sum = 0;
    const double per_dot = seconds_per_call([&](long i) {
        rows[i % n] ^= 1;  // keeps each call's result from being reused
        sum += static_cast<std::uint32_t>(kit::wrapping_dot(rows.data(), rows.data() + n, n));
    });
    // Two operations, a multiply and an add, per term, as tilecalc counts them.
    print_value("dot_rate", 2.0 * static_cast<double>(n) / per_dot / 1e9, "Gop/s");
    if (sum == 1) std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    kit::MpiSession mpi(argc, argv);
    const std::string what = argc > 1 ? argv[1] : "";
    const char* file = argc > 2 ? argv[2] : "";
    if (what == "pingpong" && mpi.size() >= 2) pingpong(mpi.rank());
    else if (what == "serve" && argc > 2 && mpi.size() >= 3) serve(mpi.rank(), mpi.size(), std::atol(argv[2]));
    else if (what == "readat" && argc > 2) readat(mpi.rank(), mpi.size(), file);
    else if (what == "seekread" && argc > 2) seekread(mpi.rank(), file);
    else if (what == "dot" && argc > 2) dot(mpi.rank(), file);
    else {
        if (mpi.rank() == 0) std::fprintf(stderr, "model_probe: pingpong | serve REQUESTS | readat|seekread|dot FILE\n");
        return 1;
    }
    return 0;
}
