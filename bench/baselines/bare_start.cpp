// bare_start: an MPI program that only starts and ends, the floor of any MPI
// program's start-up and shut-down under the same launcher.
#include <mpi.h>

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    MPI_Finalize();
    return 0;
}
