// The agreements of a distributed multiply's set-up, each a single
// collective, so that no process waits on the others more often than it
// must: at the start, whether every process's checks passed and which
// routes of the kernel every process runs; once each process has its
// memory, whether every process could have it and what the plan says of
// the hosts.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "host_share.hpp"
#include "route_choice.hpp"

namespace matkit {

struct StartAgreement {
    std::string problem;  // the lowest process's problem, or empty for none
    RunnableRoutes runnable;
    bool forced_alike = true;  // MATKIT_KERNEL is the same on every process, or unset on all
    bool calls_alike = true;   // every process was called for the same product
};

// Collective over `comm`: `problem` is this process's (empty for none),
// `forced` the route that MATKIT_KERNEL names on this process (null for
// none), `call` what this process was called for (call_digest).
StartAgreement agree_start(MPI_Comm comm, const std::string& problem, const char* forced, std::uint64_t call);

// A digest of what a process was called for, which every process of a
// distributed call must pass alike: a process called otherwise would follow
// another plan and wait for messages that never come.
std::uint64_t call_digest(std::initializer_list<std::int64_t> values);

// What the plan says of the hosts, gathered from all of them at once.
struct HostFacts {
    int hosts = 0;
    int without_room = 0;  // hosts whose processes do not share for want of room in /dev/shm
    int unusable = 0;      // hosts whose /dev/shm cannot be written
    int unusable_error = 0;  // the system's reason on one of them (an errno)
};

struct SetupAgreement {
    std::string problem;  // the lowest process's problem, or empty for none
    HostFacts hosts;
};

// Collective over `comm`: `problem` is this process's (empty for none),
// `unshared` whether and why not its host's processes share tiles, with the
// system's reason (an errno, or 0).
SetupAgreement agree_setup(MPI_Comm comm, const std::string& problem, const HostCommunicator& host,
                           Unshared unshared, int unshared_error);

}  // namespace matkit
