// The floor under rowfarm's run time: the same exchanges with nothing else.
// Per row a row order (n + 1 ints) and a result message; per entry a 2-int
// request, an fseek and an fread of n ints, and an (n + 1)-int reply. No
// transpose, no arithmetic, no output, no checks: started like rowfarm, as at
// least 3 processes with the size as argument, reading the columns from the
// existing B file of that size.
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "matrix_file.hpp"
#include "mpi_kit.hpp"
#include "protocol.hpp"

namespace {

constexpr int request_tag = kit::tag(kit::Tag::work_request);
constexpr int order_tag = kit::tag(kit::Tag::work_order);
constexpr int result_tag = kit::tag(kit::Tag::result);
using rowfarm::column_request;
using rowfarm::row_request;
using rowfarm::stop_order;

void serve(int n, int processes, const std::string& b_name, std::vector<std::int32_t>& order) {
    std::FILE* b = std::fopen(b_name.c_str(), "rb");
    std::int32_t rows = 0, stops = 2, columns = 0;
    std::int32_t request[2];
    do {
        MPI_Status status;
        MPI_Recv(request, 2, MPI_INT, MPI_ANY_SOURCE, request_tag, MPI_COMM_WORLD, &status);
        if (request[0] == row_request && rows < n) {
            order[0] = rows++;
        } else if (request[0] == row_request) {
            order[0] = stop_order;
            ++stops;
        } else {
            order[0] = request[1];
            fseeko(b, kit::row_offset(n, request[1]), SEEK_SET);
            if (std::fread(&order[1], 4, n, b) != static_cast<std::size_t>(n)) std::abort();
            ++columns;
        }
        MPI_Send(order.data(), n + 1, MPI_INT, status.MPI_SOURCE, order_tag, MPI_COMM_WORLD);
    } while (rows + stops + columns != processes + n + n * n);
    std::fclose(b);
}

void collect(int n, std::vector<std::int32_t>& result) {
    for (int i = 0; i < n; ++i) {
        MPI_Recv(result.data(), n + 1, MPI_INT, MPI_ANY_SOURCE, result_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
}

void work(int n, std::vector<std::int32_t>& row, std::vector<std::int32_t>& column) {
    for (;;) {
        std::int32_t request[2] = {row_request, 0};
        MPI_Send(request, 2, MPI_INT, 0, request_tag, MPI_COMM_WORLD);
        MPI_Recv(row.data(), n + 1, MPI_INT, 0, order_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        if (row[0] == stop_order) return;
        for (std::int32_t c = 0; c < n; ++c) {
            request[0] = column_request;
            request[1] = c;
            MPI_Send(request, 2, MPI_INT, 0, request_tag, MPI_COMM_WORLD);
            MPI_Recv(column.data(), n + 1, MPI_INT, 0, order_tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
        MPI_Send(row.data(), n + 1, MPI_INT, 1, result_tag, MPI_COMM_WORLD);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mpirun -np N rowfarm_floor SIZE\n");
        return 1;
    }
    const int n = kit::order_of(argv[1]);
    std::vector<std::int32_t> row(n + 1), column(n + 1);
    kit::MpiSession mpi(argc, argv);
    if (mpi.rank() == 0) serve(n, mpi.size(), kit::matrix_file_name("B", argv[1], ".bin"), row);
    else if (mpi.rank() == 1) collect(n, row);
    else work(n, row, column);
    return 0;
}
