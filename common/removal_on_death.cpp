#include "removal_on_death.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kit {
namespace {

// The byte by which a guarding process says that the file is no longer its
// watcher's to remove.
constexpr char released = 'r';

// What a guarding process tells its watcher of the file it guards.
struct Guarded {
    dev_t device;
    ino_t inode;
    char path[PATH_MAX];
};

// Sends the `bytes` at `from`; false when the stream has ended.
bool send_all(int to, const void* from, std::size_t bytes) {
    const auto* next = static_cast<const char*>(from);
    while (bytes > 0) {
        const ssize_t sent = send(to, next, bytes, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        next += sent;
        bytes -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Receives `bytes` into `into`; false at the end of the stream first.
bool receive_all(int from, void* into, std::size_t bytes) {
    auto* next = static_cast<char*>(into);
    while (bytes > 0) {
        const ssize_t got = recv(from, next, bytes, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        next += got;
        bytes -= static_cast<std::size_t>(got);
    }
    return true;
}

// The watcher, in a process forked from one that may have other threads:
// only async-signal-safe calls. Its standard streams and every other
// descriptor are closed, so that no launcher waits on it for the run's
// output. It learns the file to guard, then waits for the word that
// releases it, or for the end of the stream when the guard has ended.
[[noreturn]] void watch(int from_guard) {
    prctl(PR_SET_NAME, "matkit-watcher");  // not taken for one of the run's processes
    const int nothing = open("/dev/null", O_RDWR);
    for (int stream = 0; stream <= 2; ++stream) dup2(nothing, stream);
    constexpr int link = 3;
    if (from_guard != link) dup2(from_guard, link);
    close_range(link + 1, ~0U, 0);
    Guarded guarded;
    if (!receive_all(link, &guarded, sizeof guarded)) _exit(0);
    guarded.path[sizeof guarded.path - 1] = '\0';
    char word = 0;
    ssize_t got;
    do {
        got = recv(link, &word, 1, 0);
    } while (got < 0 && errno == EINTR);
    struct stat info {};
    if (got <= 0 && lstat(guarded.path, &info) == 0 && info.st_dev == guarded.device &&
        info.st_ino == guarded.inode) {
        unlink(guarded.path);
    }
    _exit(0);
}

}  // namespace

bool RemovalOnDeath::start() {
    if (link_ >= 0) return true;
    // A socket rather than a pipe: a word to a watcher that has gone is an
    // error, not SIGPIPE.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    const pid_t between = fork();
    if (between == 0) {
        // A session of its own, which a launcher's signals to the run's
        // process group do not reach, and a second fork, so that the
        // watcher is nobody's child to wait for.
        close(ends[1]);
        setsid();
        const pid_t watcher = fork();
        if (watcher == 0) watch(ends[0]);
        _exit(watcher > 0 ? 0 : 1);
    }
    close(ends[0]);
    int status = 1;
    if (between > 0) {
        while (waitpid(between, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (between < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        close(ends[1]);
        return false;
    }
    link_ = ends[1];
    return true;
}

bool RemovalOnDeath::arm(const std::string& path) {
    if (armed_) disarm();
    Guarded guarded{};
    struct stat info {};
    if (path.size() >= sizeof guarded.path || lstat(path.c_str(), &info) != 0) return false;
    if (!start()) return false;
    guarded.device = info.st_dev;
    guarded.inode = info.st_ino;
    std::memcpy(guarded.path, path.c_str(), path.size() + 1);
    if (!send_all(link_, &guarded, sizeof guarded)) {
        disarm();
        return false;
    }
    armed_ = true;
    return true;
}

void RemovalOnDeath::disarm() {
    if (link_ < 0) return;
    if (armed_) {
        [[maybe_unused]] const ssize_t said = send(link_, &released, 1, MSG_NOSIGNAL);
    }
    close(link_);
    link_ = -1;
    armed_ = false;
}

}  // namespace kit
