/*
 * Finds out from the environment how many processes a launcher started, and words the message for
 * a start that fell apart into one-process runs. launched_as goes through a table of variable
 * pairs in order of precedence and parses each value strictly; separate_runs_problem then sets its
 * result against the size of the MPI world.
 */
#include "launch_check.hpp"

#include <charconv>
#include <cstring>
#include <optional>

namespace kit {
namespace {

// A count or rank as launchers write them: decimal digits and nothing else.
std::optional<int> whole_number(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    int value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // from_chars stops at the first character that does not fit, so "4x" gives 4 with `stop` short
    // of `end`. It also reads a minus sign, hence the test for negative values.
    if (error != std::errc{} || stop != end || value < 0) return std::nullopt;
    return value;
}

struct LauncherVariables {
    const char* size;
    const char* rank;
};

constexpr LauncherVariables launchers[] = {
    {"OMPI_COMM_WORLD_SIZE", "OMPI_COMM_WORLD_RANK"},  // Open MPI's mpirun
    {"PMI_SIZE", "PMI_RANK"},                          // Hydra and other PMI launchers
    {"SLURM_STEP_NUM_TASKS", "SLURM_PROCID"},          // srun
};

const char* family_name(MpiFamily family) { return family == MpiFamily::open_mpi ? "Open MPI" : "MPICH"; }

const char* family_launcher(MpiFamily family) {
    return family == MpiFamily::open_mpi ? "Open MPI's mpirun" : "MPICH's mpiexec";
}

}  // namespace

LaunchedAs launched_as(const Environment& environment) {
    for (const LauncherVariables& launcher : launchers) {
        const std::optional<int> processes = whole_number(environment(launcher.size));
        if (!processes) continue;
        return {*processes, whole_number(environment(launcher.rank)).value_or(0)};
    }
    return {};
}

std::string separate_runs_problem(LaunchedAs launched, int world_size, MpiFamily family) {
    // Without a launcher `processes` is 0, which passes here like a launcher's single process.
    if (world_size != 1 || launched.processes <= 1) return {};
    return "started as " + std::to_string(launched.processes) + " separate one-process runs: this build uses " +
           family_name(family) + "; start it with " + family_launcher(family);
}

}  // namespace kit
