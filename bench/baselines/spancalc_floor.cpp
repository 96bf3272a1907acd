// spancalc_floor FILE READS: the floor under spancalc's cost per read. The
// processes share READS single-int MPI_File_read_at calls on FILE as spancalc
// shares its entries (the last process takes the remainder), in a bare loop
// that walks the file 4 bytes at a time and does nothing else.
#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "mpi_kit.hpp"

int main(int argc, char** argv) {
    kit::MpiSession mpi(argc, argv);
    if (argc != 3) {
        if (mpi.rank() == 0) std::fprintf(stderr, "usage: spancalc_floor FILE READS\n");
        return 2;
    }
    const long long reads = std::atoll(argv[2]);
    const long long share = reads / mpi.size();
    const long long mine = mpi.rank() == mpi.size() - 1 ? reads - share * (mpi.size() - 1) : share;

    kit::MpiFile file;
    if (!kit::all_ok_silently(file.open(argv[1], MPI_MODE_RDONLY) == MPI_SUCCESS)) {
        if (mpi.rank() == 0) std::fprintf(stderr, "spancalc_floor: %s: cannot be opened\n", argv[1]);
        return 1;
    }
    MPI_Offset bytes = 0;
    MPI_File_get_size(file.get(), &bytes);
    const long long ints = bytes / 4;
    if (ints == 0) return 1;

    std::int32_t cell = 0;
    for (long long j = 0; j < mine; ++j) {
        MPI_Status status;
        MPI_File_read_at(file.get(), MPI_Offset{j % ints} * 4, &cell, 1, MPI_INT, &status);
    }
    return 0;
}
