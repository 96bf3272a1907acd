/*
 * Gathers the host names and processor models of a communicator's processes on rank 0, and adds
 * the MPI library's version and the start time, which each process works out for itself. The two
 * gathers are collective, so every process must reach both in the same order. On the other ranks
 * both lists come back empty.
 */
#include "run_facts.hpp"

#include <ctime>
#include <fstream>
#include <set>

#include "mpi_kit.hpp"

namespace tilecalc {
namespace {

// "model name" of /proc/cpuinfo, the processor as its maker names it.
std::string processor_model() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (!line.starts_with("model name")) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) break;
        const auto first = line.find_first_not_of(" \t", colon + 1);
        return first == std::string::npos ? "" : line.substr(first);
    }
    // Reached when the file cannot be opened, has no such line, or that line has no colon.
    return "unknown";
}

// Each process's text, gathered on rank 0 in rank order, each kept once.
std::vector<std::string> distinct_on_rank0(MPI_Comm comm, const std::string& text) {
    int rank = 0, size = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    int length = static_cast<int>(text.size());
    // Empty except on rank 0, so the loops below do nothing elsewhere; MPI reads the receive
    // arguments only at the root.
    std::vector<int> lengths(rank == 0 ? size : 0);
    MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, comm);
    std::vector<int> offsets(lengths.size());
    int total = 0;
    // The texts lie end to end without separators: lengths 5, 3 and 5 give offsets 0, 5 and 8,
    // total 13.
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        offsets[i] = total;
        total += lengths[i];
    }
    std::string all(static_cast<std::size_t>(total), '\0');
    MPI_Gatherv(text.data(), length, MPI_CHAR, all.data(), lengths.data(), offsets.data(), MPI_CHAR, 0, comm);
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        std::string one = all.substr(static_cast<std::size_t>(offsets[i]), static_cast<std::size_t>(lengths[i]));
        // The set only tells whether a text is new; the vector keeps rank order, which the set's
        // sorting would lose.
        if (seen.insert(one).second) distinct.push_back(std::move(one));
    }
    return distinct;
}

std::string library_version() {
    char text[MPI_MAX_LIBRARY_VERSION_STRING] = {};
    int length = 0;
    MPI_Get_library_version(text, &length);
    std::string line(text, static_cast<std::size_t>(length));
    const auto end = line.find_first_of("\r\n");
    if (end != std::string::npos) line.resize(end);
    while (!line.empty() && (line.back() == ' ' || line.back() == ',' || line.back() == '\0')) line.pop_back();
    return line;
}

// "Open MPI" holds a space, so the first-word fallback would cut it to "Open"; a text without
// spaces is returned whole.
std::string family_of(const std::string& library) {
    if (library.find("Open MPI") != std::string::npos) return "Open MPI";
    if (library.find("MPICH") != std::string::npos) return "MPICH";
    return library.substr(0, library.find(' '));
}

std::string utc_text(double seconds) {
    // The cast drops the fraction of a second.
    const auto when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

RunFacts gather_run_facts(MPI_Comm comm, double started) {
    RunFacts facts;
    facts.hosts = distinct_on_rank0(comm, kit::processor_name());
    facts.processors = distinct_on_rank0(comm, processor_model());
    facts.mpi_library = library_version();
    facts.mpi_family = family_of(facts.mpi_library);
    facts.time_utc = utc_text(started);
    return facts;
}

}  // namespace tilecalc
