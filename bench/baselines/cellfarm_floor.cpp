// The floor under cellfarm's time: the master's calls and nothing else. Per
// entry a receive of one int, two MPI_File_read_at of n ints and a send of
// 2n+1 ints; workers answer with a request and a result message as cellfarm's
// do but compute nothing, and the collector receives the results and writes
// nothing. Run it like cellfarm, in a directory with A<size>.bin and
// B<size>.bin (whose rows stand in for those of the transposed B).
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "matrix_file.hpp"
#include "mpi_kit.hpp"

namespace {

void master(int processes, int n, std::vector<std::int32_t>& order, MPI_File a, MPI_File b) {
    const int entries = n * n;
    for (int k = 0; k < entries; ++k) {
        int request = 0;
        MPI_Status status;
        MPI_Recv(&request, 1, MPI_INT, MPI_ANY_SOURCE, kit::tag(kit::Tag::work_request), MPI_COMM_WORLD,
                 &status);
        order[0] = k;
        MPI_File_read_at(a, kit::row_offset(n, k / n), &order[1], n, MPI_INT, MPI_STATUS_IGNORE);
        MPI_File_read_at(b, kit::row_offset(n, k % n), &order[1 + n], n, MPI_INT, MPI_STATUS_IGNORE);
        MPI_Send(order.data(), 2 * n + 1, MPI_INT, status.MPI_SOURCE, kit::tag(kit::Tag::work_order),
                 MPI_COMM_WORLD);
    }
    order[0] = entries;
    for (int worker = 2; worker < processes; ++worker) {
        MPI_Send(order.data(), 2 * n + 1, MPI_INT, worker, kit::tag(kit::Tag::work_order), MPI_COMM_WORLD);
    }
    for (int worker = 2; worker < processes; ++worker) {
        int request = 0;
        MPI_Recv(&request, 1, MPI_INT, MPI_ANY_SOURCE, kit::tag(kit::Tag::work_request), MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
    }
}

void collector(int n) {
    int result[2];
    for (int k = 0; k < n * n; ++k) {
        MPI_Recv(result, 2, MPI_INT, MPI_ANY_SOURCE, kit::tag(kit::Tag::result), MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
    }
}

void worker(int n, std::vector<std::int32_t>& order) {
    const int request = 1;
    for (;;) {
        MPI_Send(&request, 1, MPI_INT, 0, kit::tag(kit::Tag::work_request), MPI_COMM_WORLD);
        MPI_Recv(order.data(), 2 * n + 1, MPI_INT, 0, kit::tag(kit::Tag::work_order), MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        if (order[0] >= n * n) return;
        const int result[2] = {order[0], 0};
        MPI_Send(result, 2, MPI_INT, 1, kit::tag(kit::Tag::result), MPI_COMM_WORLD);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mpirun -np N cellfarm_floor SIZE\n");
        return 1;
    }
    const int n = kit::order_of(argv[1]);
    kit::MpiSession mpi(argc, argv);
    std::vector<std::int32_t> order(2 * n + 1);
    kit::MpiFile a, b;
    a.open(kit::matrix_file_name("A", argv[1], ".bin"), MPI_MODE_RDONLY);
    b.open(kit::matrix_file_name("B", argv[1], ".bin"), MPI_MODE_RDONLY);
    if (mpi.rank() == 0) {
        master(mpi.size(), n, order, a.get(), b.get());
    } else if (mpi.rank() == 1) {
        collector(n);
    } else {
        worker(n, order);
    }
    return 0;
}
