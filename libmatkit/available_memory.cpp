#include "available_memory.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace matkit {
namespace {

// Limits at or above this mean "none": cgroup v1 writes a page-rounded
// INT64_MAX where no limit is set.
constexpr std::int64_t no_limit = std::int64_t{1} << 62;

std::string file_text(const std::string& path) {
    std::ifstream file(path);
    std::string text;
    std::getline(file, text);
    return text;
}

std::int64_t memory_available_of_meminfo() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        long long kib = 0;
        if (std::sscanf(line.c_str(), "MemAvailable: %lld kB", &kib) == 1) return kib * 1024;
    }
    return INT64_MAX;
}

// A memory cgroup hierarchy as this process sees it: where it is mounted,
// which of its cgroups that mount shows at its top, and this process's cgroup
// in it.
struct Hierarchy {
    bool v2 = false;
    std::string mount_point;
    std::string mount_root;
    std::string cgroup;
};

std::vector<std::string> words(const std::string& text, char separator) {
    std::vector<std::string> list;
    std::stringstream stream(text);
    for (std::string word; std::getline(stream, word, separator);) list.push_back(word);
    return list;
}

bool has_word(const std::string& list, const std::string& word) {
    const std::vector<std::string> all = words(list, ',');
    return std::find(all.begin(), all.end(), word) != all.end();
}

// The memory hierarchies among the mounts: a cgroup2 mount, and a cgroup v1
// mount with the memory controller. The fields of /proc/self/mountinfo are
// "id parent major:minor root mount-point options [optional...] - type
// source super-options".
std::vector<Hierarchy> memory_mounts() {
    std::vector<Hierarchy> mounts;
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mountinfo, line)) {
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        const std::vector<std::string> before = words(line.substr(0, dash), ' ');
        const std::vector<std::string> after = words(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3) continue;
        const bool v2 = after[0] == "cgroup2";
        if (v2 || (after[0] == "cgroup" && has_word(after[2], "memory"))) {
            mounts.push_back({v2, before[4], before[3], {}});
        }
    }
    return mounts;
}

// This process's cgroup in each hierarchy, from /proc/self/cgroup: "0::/path"
// for v2, "4:memory:/path" for v1's memory controller.
void find_own_cgroups(std::vector<Hierarchy>& mounts) {
    std::ifstream cgroups("/proc/self/cgroup");
    std::string line;
    while (std::getline(cgroups, line)) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        for (Hierarchy& mount : mounts) {
            if (mount.v2 ? controllers.empty() : has_word(controllers, "memory")) mount.cgroup = path;
        }
    }
}

std::int64_t stat_field(const std::string& stat_path, const std::string& field) {
    std::ifstream stat(stat_path);
    std::string name;
    std::int64_t value = 0;
    while (stat >> name >> value) {
        if (name == field) return value;
    }
    return 0;
}

// The least room under the limits of a cgroup and of its ancestors up to the
// top of the mount.
std::int64_t room_in(const Hierarchy& mount) {
    std::string relative = mount.cgroup;
    if (mount.mount_root != "/") {
        if (relative.rfind(mount.mount_root, 0) != 0) return INT64_MAX;
        relative = relative.substr(mount.mount_root.size());
    }
    std::int64_t room = INT64_MAX;
    for (;;) {
        const std::string directory = mount.mount_point + relative;
        const std::string prefix = directory + "/memory.";
        const std::int64_t cache =
            mount.v2 ? stat_field(prefix + "stat", "active_file") + stat_field(prefix + "stat", "inactive_file")
                     : stat_field(prefix + "stat", "total_active_file") +
                           stat_field(prefix + "stat", "total_inactive_file");
        room = std::min(room, mount.v2 ? room_under(file_text(prefix + "max"), file_text(prefix + "current"), cache)
                                       : room_under(file_text(prefix + "limit_in_bytes"),
                                                    file_text(prefix + "usage_in_bytes"), cache));
        const auto slash = relative.rfind('/');
        if (relative.empty() || slash == std::string::npos) break;
        relative = relative.substr(0, slash);
    }
    return room;
}

}  // namespace

std::int64_t room_under(const std::string& limit, const std::string& usage, std::int64_t file_cache) {
    long long limit_bytes = 0;
    long long usage_bytes = 0;
    if (std::sscanf(limit.c_str(), "%lld", &limit_bytes) != 1 || limit_bytes >= no_limit) return INT64_MAX;
    if (std::sscanf(usage.c_str(), "%lld", &usage_bytes) != 1) usage_bytes = 0;
    return std::max<std::int64_t>(0, limit_bytes - usage_bytes + file_cache);
}

std::int64_t available_bytes() {
    std::int64_t available = memory_available_of_meminfo();
    std::vector<Hierarchy> mounts = memory_mounts();
    find_own_cgroups(mounts);
    for (const Hierarchy& mount : mounts) {
        if (!mount.cgroup.empty()) available = std::min(available, room_in(mount));
    }
    return available;
}

}  // namespace matkit
