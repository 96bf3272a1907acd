#include "sparing_wait.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#include "child_process.hpp"
#include "scheduling_attributes.hpp"

namespace {

kit::SchedulingAttributes attributes_now() {
    kit::SchedulingAttributes attributes;
    kit::read_scheduling_attributes(attributes);
    return attributes;
}

// In a child, so that the test process keeps its own turns.
TEST(ShortTurns, OnlyTheLengthOfATurnChanges) {
    const int status = status_of_child([] {
        if (setpriority(PRIO_PROCESS, 0, 7) != 0) _exit(2);
        const kit::SchedulingAttributes before = attributes_now();
        kit::ask_for_short_turns();
        const kit::SchedulingAttributes after = attributes_now();
        if (after.policy != SCHED_OTHER) _exit(3);
        if (getpriority(PRIO_PROCESS, 0) != 7) _exit(4);  // a niced run stays niced
        // Where the kernel keeps turns of a chosen length, the tenth of a millisecond.
        if (after.runtime != 100'000 && after.runtime != before.runtime) _exit(5);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
