// Whether this process was started by a launcher of its own MPI library.
//
// A launcher of the other MPI family starts each process as a job of its
// own: every one of them sees a world of one process and does the whole run
// by itself. The launcher still says in the environment how many processes
// it started and which one this is, and that is how such a start is found.
// No MPI here: what the environment says is checked as a plain function of
// it, which the units call with environments of their own.
#pragma once

#include <functional>
#include <string>

namespace kit {

enum class MpiFamily { open_mpi, mpich };

// A variable's value, or null where the environment does not have it.
using Environment = std::function<const char*(const char* name)>;

// How the launcher that started this process said it did: as the
// `rank`-th of `processes`. `processes` is 0 when no launcher said so (a
// process started without one).
struct LaunchedAs {
    int processes = 0;
    int rank = 0;
};

// Open MPI's mpirun, Hydra (MPICH's mpiexec) or another PMI launcher, and
// Slurm's srun, in that order: a launcher that runs under Slurm leaves
// Slurm's variables to its processes, naming the step of the launcher's own
// daemons, so they count only where no launcher said more.
LaunchedAs launched_as(const Environment& environment);

// Why the run cannot go on, or empty: the launcher started several
// processes and this one sees a world of `world_size`, one, alone.
std::string separate_runs_problem(LaunchedAs launched, int world_size, MpiFamily family);

}  // namespace kit
