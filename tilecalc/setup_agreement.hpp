// The one agreement of the set-up, once each process has its memory: whether
// every process could have it, what the plan says of the hosts, and the
// routes of the kernel that the processes run, all in a single collective, so
// that no process waits on the others more often than it must.
#pragma once

#include <string>

#include "host_share.hpp"
#include "report.hpp"
#include "route_choice.hpp"

namespace tilecalc {

struct SetupAgreement {
    bool ok = false;  // no process has a problem; otherwise the lowest one has said which
    HostFacts hosts;
    RunnableRoutes runnable;
    bool forced_alike = true;  // MATKIT_KERNEL is the same on every process, or unset on all
};

// Collective over all processes: `problem` is this process's (empty for
// none), `unshared` whether and why not its host's processes share tiles.
SetupAgreement agree_setup(const std::string& problem, const HostCommunicator& host, Unshared unshared, int rank);

}  // namespace tilecalc
