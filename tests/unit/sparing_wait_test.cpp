#include "sparing_wait.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "child_process.hpp"

namespace {

struct SchedulingAttributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
    std::uint32_t utilisation_minimum;
    std::uint32_t utilisation_maximum;
};

SchedulingAttributes attributes_now() {
    SchedulingAttributes attributes{};
    syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0);
    return attributes;
}

// In a child, so that the test process keeps its own turns.
TEST(ShortTurns, OnlyTheLengthOfATurnChanges) {
    const int status = status_of_child([] {
        if (setpriority(PRIO_PROCESS, 0, 7) != 0) _exit(2);
        const SchedulingAttributes before = attributes_now();
        kit::ask_for_short_turns();
        const SchedulingAttributes after = attributes_now();
        if (after.policy != SCHED_OTHER) _exit(3);
        if (getpriority(PRIO_PROCESS, 0) != 7) _exit(4);  // a niced run stays niced
        // Where the kernel keeps turns of a chosen length, the tenth of a millisecond.
        if (after.runtime != 100'000 && after.runtime != before.runtime) _exit(5);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
