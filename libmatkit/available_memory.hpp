// How much memory this host can still give a process: the kernel's estimate
// of memory available without swapping, lowered to the room that this
// process's memory cgroup and each of its ancestors leave (cgroup v2's
// memory.max, or cgroup v1's memory.limit_in_bytes), as under a Slurm job
// with --mem or a container's limit.
#pragma once

#include <cstdint>
#include <string>

namespace matkit {

std::int64_t available_bytes();

// The room under one cgroup's limit: the limit less what is in use, with the
// page cache counted as room, since the kernel takes it back before it
// refuses memory. For the unit tests: `limit` and `usage` are the contents of
// its files, `file_cache` the bytes of its active and inactive file pages;
// INT64_MAX where there is no limit.
std::int64_t room_under(const std::string& limit, const std::string& usage, std::int64_t file_cache);

}  // namespace matkit
