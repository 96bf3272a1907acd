// The scheduler's own attributes of the calling thread (sched_getattr and
// sched_setattr), which glibc declares neither the struct nor the calls of.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace kit {

struct SchedulingAttributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;  // for the fair class: the length of a turn, in nanoseconds
    std::uint64_t deadline;
    std::uint64_t period;
    std::uint32_t utilisation_minimum;
    std::uint32_t utilisation_maximum;
};

// This thread's attributes; false where the kernel has no sched_getattr.
inline bool read_scheduling_attributes(SchedulingAttributes& attributes) {
    attributes = {};
    return syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) == 0;
}

}  // namespace kit
