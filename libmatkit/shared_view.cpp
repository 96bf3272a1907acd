#include "shared_view.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "agreement.hpp"
#include "mpi_kit.hpp"

namespace matkit {
namespace {

// What a process sees of one file. The device is left out: one file of a
// shared filesystem has a device number of each host's own.
struct Seen {
    std::int64_t inode = -1;  // -1 where there is no file
    std::int64_t size = 0;
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    bool operator==(const Seen&) const = default;
};

Seen seen_of(const FileIdentity& identity) {
    return {static_cast<std::int64_t>(identity.inode), static_cast<std::int64_t>(identity.size),
            static_cast<std::int64_t>(identity.modified.tv_sec), static_cast<std::int64_t>(identity.modified.tv_nsec)};
}

Seen seen_at(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return {};
    return seen_of(identity_of(info));
}

// What each process brings: A, B and the token, and its host's name.
struct View {
    Seen a;
    Seen b;
    Seen token;
    char host[MPI_MAX_PROCESSOR_NAME] = {};
};

// A token file in the directory under a name that no other run has, made
// exclusively; its path, or empty where it cannot be made.
std::string make_token(const std::string& directory) {
    std::random_device random;
    char name[64];
    std::snprintf(name, sizeof name, "/.matkit-view-%08x%08x", random(), random());
    const std::string path = directory + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    close(fd);
    return path;
}

std::string difference(const View& first, const View& other, const std::string& a, const std::string& b,
                       const std::string& c_directory, const std::string& c_name) {
    const std::string host = other.host;
    if (!(other.a == first.a)) return "host " + host + " does not see the same " + a + " as host " + first.host;
    if (!(other.b == first.b)) return "host " + host + " does not see the same " + b + " as host " + first.host;
    if (!(other.token == first.token)) {
        return "host " + host + " does not see the same directory " + c_directory + " of " + c_name + " as host " +
               first.host;
    }
    return {};
}

}  // namespace

std::string shared_view_problem(MPI_Comm comm, const InputFile& a, const InputFile& b, const std::string& c_directory,
                                const std::string& c_name) {
    int rank = 0, size = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    std::string token = rank == 0 ? make_token(c_directory) : "";
    char token_path[4096] = {};
    std::strncpy(token_path, token.c_str(), sizeof token_path - 1);
    MPI_Bcast(token_path, sizeof token_path, MPI_CHAR, 0, comm);

    View own{seen_of(a.identity), seen_of(b.identity), token_path[0] ? seen_at(token_path) : Seen{}, {}};
    std::strncpy(own.host, kit::processor_name().c_str(), sizeof own.host - 1);
    std::vector<View> views(rank == 0 ? static_cast<std::size_t>(size) : 0);
    MPI_Gather(&own, sizeof own, MPI_BYTE, views.data(), sizeof own, MPI_BYTE, 0, comm);
    if (rank == 0 && !token.empty()) unlink(token.c_str());

    std::string problem;
    for (std::size_t q = 1; q < views.size() && problem.empty(); ++q) {
        problem = difference(views[0], views[q], a.file.path, b.file.path, c_directory, c_name);
    }
    return rank0_problem(comm, problem);
}

}  // namespace matkit
