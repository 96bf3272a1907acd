/*
 * Checks how a launcher's process count and rank are read from its environment variables, and when
 * they show that processes meant as one job run apart. A map stands in for the environment:
 * launched_with looks names up in it for kit::launched_as, and problem_of hands the result on with
 * a world size and an MPI family. The answer is a line of text, empty when the run may go on.
 */
#include "launch_check.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Variables = std::map<std::string, std::string>;

// An absent name gives nullptr, as getenv does, so that an absent variable and an empty one stay
// distinct. The pointers lead into the map's own strings, so the map must outlive the call.
kit::LaunchedAs launched_with(const Variables& variables) {
    return kit::launched_as([&](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    });
}

std::string problem_of(const Variables& variables, int world_size, kit::MpiFamily family) {
    return kit::separate_runs_problem(launched_with(variables), world_size, family);
}

TEST(LaunchCheck, EachLaunchersCountAndRankAreRead) {
    struct Case {
        const char* what;
        Variables variables;
        int processes, rank;
    };
    // A count that does not parse is passed over whole: "3x" is not read as 3, and PMI_SIZE's 2 is
    // taken instead. Without a usable count or rank the fields are 0.
    const Case cases[] = {
        {"no launcher", {}, 0, 0},
        {"Open MPI", {{"OMPI_COMM_WORLD_SIZE", "3"}, {"OMPI_COMM_WORLD_RANK", "2"}}, 3, 2},
        {"Hydra", {{"PMI_SIZE", "4"}, {"PMI_RANK", "1"}}, 4, 1},
        {"srun", {{"SLURM_STEP_NUM_TASKS", "5"}, {"SLURM_PROCID", "3"}}, 5, 3},
        // A launcher under Slurm: its own count, not that of Slurm's step of its daemons.
        {"mpirun under Slurm", {{"OMPI_COMM_WORLD_SIZE", "1"}, {"SLURM_STEP_NUM_TASKS", "2"}}, 1, 0},
        {"Hydra under Slurm", {{"PMI_SIZE", "6"}, {"PMI_RANK", "5"}, {"SLURM_STEP_NUM_TASKS", "2"}}, 6, 5},
        {"no rank", {{"PMI_SIZE", "3"}}, 3, 0},
        {"a count that is no number", {{"OMPI_COMM_WORLD_SIZE", "3x"}, {"PMI_SIZE", "2"}}, 2, 0},
        {"an empty count", {{"PMI_SIZE", ""}}, 0, 0},
        {"a negative count", {{"PMI_SIZE", "-3"}}, 0, 0},
    };
    for (const Case& c : cases) {
        const kit::LaunchedAs launched = launched_with(c.variables);
        EXPECT_EQ(launched.processes, c.processes) << c.what;
        EXPECT_EQ(launched.rank, c.rank) << c.what;
    }
}

TEST(LaunchCheck, SeveralProcessesThatEachSeeAWorldOfOneAreRefused) {
    // Three processes were started, yet this one sees a world of 1, so the line names 3 runs and
    // the mpirun of the build's own family.
    EXPECT_EQ(problem_of({{"PMI_SIZE", "3"}, {"PMI_RANK", "0"}}, 1, kit::MpiFamily::open_mpi),
              "started as 3 separate one-process runs: this build uses Open MPI; start it with Open MPI's mpirun");
    EXPECT_EQ(problem_of({{"OMPI_COMM_WORLD_SIZE", "2"}}, 1, kit::MpiFamily::mpich),
              "started as 2 separate one-process runs: this build uses MPICH; start it with MPICH's mpiexec");
    EXPECT_EQ(problem_of({{"SLURM_STEP_NUM_TASKS", "8"}}, 1, kit::MpiFamily::mpich),
              "started as 8 separate one-process runs: this build uses MPICH; start it with MPICH's mpiexec");
}

TEST(LaunchCheck, RunsOfOneJobGoOn) {
    // An empty line means no problem: either one process was started, or the world is larger than
    // one.
    const kit::MpiFamily family = kit::MpiFamily::open_mpi;
    EXPECT_EQ(problem_of({}, 1, family), "") << "started without a launcher";
    EXPECT_EQ(problem_of({{"OMPI_COMM_WORLD_SIZE", "1"}}, 1, family), "") << "mpirun -np 1";
    EXPECT_EQ(problem_of({{"PMI_SIZE", "1"}}, 1, family), "") << "mpiexec -n 1";
    EXPECT_EQ(problem_of({{"OMPI_COMM_WORLD_SIZE", "4"}}, 4, family), "") << "one job of four";
    // Its own launcher's count may differ from the world for reasons of its
    // own; only a world of one among several is a sign of separate runs.
    EXPECT_EQ(problem_of({{"PMI_SIZE", "4"}}, 2, family), "");
}

}  // namespace
