#include "replacement_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "problem.hpp"

namespace kit {
namespace {

// Six letters or digits from the system's random source: with 62^6 names,
// two runs that write into one directory at once do not meet.
std::string random_suffix() {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getentropy(bytes, sizeof bytes) != 0) {
        // Should that source fail, the clock stands in; the exclusive create
        // keeps a clash from doing harm.
        const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid();
        std::memcpy(bytes, &ticks, sizeof bytes);
    }
    std::string suffix;
    for (const unsigned char byte : bytes) suffix += letters[byte % (sizeof letters - 1)];
    return suffix;
}

// ".C100.bin." in the directory of "dir/C100.bin", ready for its suffix.
std::string hidden_prefix(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, base) + "." + path.substr(base) + ".";
}

// Calls make(name) with names of `prefix` and a random suffix until one is
// not taken (make fails with EEXIST); returns what make returned for the
// last name, which is left in `name`.
template <typename Make>
int with_unique_name(const std::string& prefix, std::string& name, const Make& make) {
    int result = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + random_suffix();
        result = make(name.c_str());
        if (result >= 0 || errno != EEXIST) break;
    }
    return result;
}

// What open() says where a filesystem or kernel cannot make a file without
// a name.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

std::string find_replacement_target(const std::string& name, ReplacementTarget& target) {
    struct stat at_name {};
    if (lstat(name.c_str(), &at_name) != 0) {
        if (errno != ENOENT) return system_problem(name);
        target = {name, directory_of(name), false};
        return {};
    }
    std::string path = name;
    if (S_ISLNK(at_name.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(name.c_str(), resolved) == nullptr) {
            if (errno == ENOENT) return name + ": is a symbolic link to a file that does not exist";
            return system_problem(name);
        }
        path = resolved;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return system_problem(name);
    if (S_ISDIR(info.st_mode)) return system_problem(name, EISDIR);
    target = {path, directory_of(path), !S_ISREG(info.st_mode)};
    return {};
}

std::string replacement_problem(const std::string& name, ReplacementTarget* found) {
    ReplacementTarget target;
    if (std::string problem = find_replacement_target(name, target); !problem.empty()) return problem;
    if (found != nullptr) *found = target;
    if (!target.special && faccessat(AT_FDCWD, target.directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return name + ": cannot create a new file in " + target.directory + ": " + std::strerror(errno);
    }
    return {};
}

std::string remove_scratch(const std::string& scratch_name) {
    if (unlink(scratch_name.c_str()) != 0 && errno != ENOENT) return system_problem(scratch_name);
    return {};
}

std::string ReplacementFile::create() { return make(false); }

std::string ReplacementFile::create_private() { return make(true); }

std::string ReplacementFile::make(bool unnamed_where_possible) {
    discard();
    file_ = OutputFile();
    if (std::string problem = find_replacement_target(name_, target_); !problem.empty()) return problem;
    struct stat replaced {};
    const bool replacing = stat(target_.path.c_str(), &replaced) == 0;
    int fd = -1;
    if (unnamed_where_possible) {
        fd = open(target_.directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 && !no_unnamed_files(errno)) return system_problem(name_);
        unnamed_ = fd >= 0;
    }
    if (fd < 0) fd = open_named();
    if (fd < 0) return system_problem(name_);
    std::string problem = file_.take(fd, name_) ? "" : file_.problem();
    // The new contents keep the permissions that the old ones had.
    if (problem.empty() && replacing && fchmod(fd, replaced.st_mode & 0777) != 0) problem = system_problem(name_);
    if (!problem.empty()) discard();
    return problem;
}

// Creates the scratch file under a unique hidden name, exclusively and never
// through a link; its descriptor, or -1 with errno set.
int ReplacementFile::open_named() {
    const int fd = with_unique_name(hidden_prefix(target_.path), scratch_name_, [](const char* name) {
        return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
    if (fd < 0) {
        scratch_name_.clear();
        return -1;
    }
    pending_ = true;
    removal_.arm(scratch_name_);
    return fd;
}

// Links the file that has no name under a unique hidden one; false with
// errno set when it cannot.
bool ReplacementFile::name_unnamed_file() {
    const std::string descriptor = "/proc/self/fd/" + std::to_string(file_.descriptor());
    const int linked = with_unique_name(hidden_prefix(target_.path), scratch_name_, [&](const char* name) {
        return linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW);
    });
    if (linked != 0) {
        scratch_name_.clear();
        return false;
    }
    unnamed_ = false;
    pending_ = true;
    removal_.arm(scratch_name_);
    return true;
}

std::string ReplacementFile::commit() {
    if (!pending_ && !unnamed_) return name_ + ": no replacement was made";
    std::string problem;
    if (file_.failed()) problem = file_.problem();
    else if (unnamed_ && !name_unnamed_file()) problem = system_problem(name_);
    else if (!file_.close()) problem = file_.problem();
    else if (rename(scratch_name_.c_str(), target_.path.c_str()) != 0) problem = system_problem(name_);
    if (!problem.empty()) {
        discard();
        return problem;
    }
    pending_ = false;
    removal_.disarm();
    return {};
}

void ReplacementFile::discard() {
    // A file without a name goes with its descriptor.
    file_.close();
    unnamed_ = false;
    if (pending_) remove_scratch(scratch_name_);
    pending_ = false;
    removal_.disarm();
}

}  // namespace kit
