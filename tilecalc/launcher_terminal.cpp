/*
 * Climbs from the parent process through /proc, at most four levels, until a command name begins
 * like a launcher's; that process's descriptor 1 then decides, otherwise isatty on this process's
 * own output.
 */
#include "launcher_terminal.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace tilecalc {
namespace {

// The command name and the parent of a process, from /proc.
struct ProcessEntry {
    std::string name;
    pid_t parent = 0;
};

ProcessEntry process_entry(pid_t pid) {
    ProcessEntry entry;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // An unreadable entry keeps parent 0, which ends the caller's climb.
    if (!std::getline(stat, line)) return entry;
    // "pid (name) state parent ...": the name may hold blanks and brackets.
    const auto open = line.find('(');
    // Searching from the end keeps brackets inside the name: "7 (a) b) S 1" gives "a) b" and
    // parent 1.
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return entry;
    entry.name = line.substr(open + 1, close - open - 1);
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2) entry.parent = parent;
    return entry;
}

bool is_launcher(const std::string& name) {
    for (const char* launcher : {"mpirun", "mpiexec", "orterun", "prterun"}) {
        // Matches a prefix, so "mpiexec.hydra" counts as well.
        if (name.rfind(launcher, 0) == 0) return true;
    }
    return false;
}

}  // namespace

bool output_is_a_terminal() {
    pid_t pid = getppid();
    for (int level = 0; level < 4 && pid > 1; ++level) {
        const ProcessEntry entry = process_entry(pid);
        if (is_launcher(entry.name)) {
            char target[256] = {};
            const std::string output = "/proc/" + std::to_string(pid) + "/fd/1";
            // readlink writes no terminating zero, so the last byte of the zeroed buffer is held
            // back; on failure isatty decides.
            if (readlink(output.c_str(), target, sizeof target - 1) < 0) break;
            return std::strncmp(target, "/dev/pts/", 9) == 0 || std::strncmp(target, "/dev/tty", 8) == 0;
        }
        pid = entry.parent;
    }
    return isatty(STDOUT_FILENO) != 0;
}

}  // namespace tilecalc
