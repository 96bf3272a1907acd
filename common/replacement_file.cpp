#include "replacement_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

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

// ".C100.bin.matkit-" in the directory of "dir/C100.bin", ready for its
// suffix. The kit's mark keeps the removal of dead runs' files away from a
// user's own hidden files, as ".C100.bin.backup".
std::string hidden_prefix(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, base) + "." + path.substr(base) + ".matkit-";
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

constexpr std::size_t suffix_length = 6;

std::string user_name(uid_t uid) {
    const struct passwd* user = getpwuid(uid);
    return user != nullptr ? user->pw_name : std::to_string(uid);
}

// Why this process cannot put a new file in the place of `replaced`, or
// could not without shutting its owner out of it. The superuser can always.
// Otherwise, in a sticky directory (as /tmp) only the file's owner or the
// directory's may rename over it; and a replacement belongs to this
// process's user, so a file of another user's that others may not read
// would become one its owner could no longer read.
std::string ownership_problem(const std::string& name, const ReplacementTarget& target,
                              const struct stat& replaced) {
    const uid_t user = geteuid();
    if (user == 0 || replaced.st_uid == user) return {};
    struct stat directory {};
    if (stat(target.directory.c_str(), &directory) == 0 && (directory.st_mode & S_ISVTX) != 0 &&
        directory.st_uid != user) {
        return name + ": belongs to " + user_name(replaced.st_uid) + " in the sticky directory " + target.directory +
               ", where only its owner may replace it";
    }
    if ((replaced.st_mode & S_IROTH) == 0) {
        return name + ": belongs to " + user_name(replaced.st_uid) +
               ", and a replacement would be yours, which they could not read; replace it as them";
    }
    return {};
}

// Whether `name` is one of the scratch files of the target's replacements:
// its hidden prefix and a suffix of six letters or digits.
bool is_scratch_of(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + suffix_length || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

// Removes the scratch files of replacements of the same target that runs
// which have ended left behind: a live run holds a lock on its own, which a
// dead one's has lost with its process.
void remove_dead_scratch_files(const ReplacementTarget& target) {
    const std::string prefix = hidden_prefix(target.path);
    const std::string base = prefix.substr(prefix.rfind('/') + 1);
    DIR* directory = opendir(target.directory.c_str());
    if (directory == nullptr) return;
    std::vector<std::string> dead;
    while (const struct dirent* entry = readdir(directory)) {
        if (!is_scratch_of(entry->d_name, base)) continue;
        const std::string path = target.directory + "/" + entry->d_name;
        // Open for writing: NFS makes an exclusive lock of a byte range,
        // which only a descriptor open for writing may take.
        const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat open_file {}, at_name {};
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &open_file) == 0 && lstat(path.c_str(), &at_name) == 0 &&
            S_ISREG(at_name.st_mode) && open_file.st_ino == at_name.st_ino && open_file.st_dev == at_name.st_dev) {
            unlink(path.c_str());
        }
        close(fd);
    }
    closedir(directory);
}

// Why the scratch file's name would be too long for the target's directory,
// which a private replacement would learn only at its commit, after all
// the work.
std::string scratch_name_problem(const std::string& name, const ReplacementTarget& target) {
    const std::string scratch = hidden_prefix(target.path) + std::string(suffix_length, 'X');
    const auto slash = scratch.rfind('/');
    const std::size_t base = slash == std::string::npos ? scratch.size() : scratch.size() - slash - 1;
    const long longest = pathconf(target.directory.c_str(), _PC_NAME_MAX);
    if (base <= static_cast<std::size_t>(longest < 0 ? NAME_MAX : longest)) return {};
    return system_problem(name, ENAMETOOLONG) + " (for the scratch file beside it, " + std::to_string(base) +
           " characters)";
}

}  // namespace

std::string find_replacement_target(const std::string& name, ReplacementTarget& target) {
    if (name.empty()) return "an empty name is no file";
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
    if (!target.special) {
        if (std::string problem = scratch_name_problem(name, target); !problem.empty()) return problem;
    }
    struct stat replaced {};
    if (!target.special && stat(target.path.c_str(), &replaced) == 0) return ownership_problem(name, target, replaced);
    return {};
}

std::string room_problem(const std::string& name, std::int64_t bytes) {
    ReplacementTarget target;
    if (std::string problem = find_replacement_target(name, target); !problem.empty()) return problem;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<std::uint64_t>(bytes) > limit.rlim_cur) {
        return system_problem(name, EFBIG);
    }
    struct statvfs filesystem {};
    if (statvfs(target.directory.c_str(), &filesystem) != 0) return {};
    const auto free_bytes = static_cast<std::uint64_t>(filesystem.f_bavail) * filesystem.f_frsize;
    if (static_cast<std::uint64_t>(bytes) > free_bytes) {
        return system_problem(name, ENOSPC) + " (the product needs " + std::to_string(bytes) +
               " bytes beside it, and its filesystem has " + std::to_string(free_bytes) + " free)";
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
    // A rename would put a regular file in the place of a FIFO or a device.
    if (target_.special) return name_ + ": not a regular file";
    remove_dead_scratch_files(target_);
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
    // A later run knows this one's scratch file for its own by this lock, as
    // long as this process lives.
    if (problem.empty() && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
        problem = system_problem(name_);
    }
    if (problem.empty() && replacing) problem = keep_owner_and_mode(fd, replaced);
    if (!problem.empty()) discard();
    return problem;
}

// The new contents keep the owner, the group and the permissions of the old
// ones: the owner where this process may give it (the superuser, or the
// owner itself), the group where it may give that (one of its own), and the
// permissions after them, since a change of owner may clear some.
std::string ReplacementFile::keep_owner_and_mode(int fd, const struct stat& replaced) {
    if (fchown(fd, replaced.st_uid, replaced.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0 &&
        errno != EPERM) {
        return system_problem(name_);
    }
    if (fchmod(fd, replaced.st_mode & 07777) != 0) return system_problem(name_);
    return {};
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
    // The data go to the disk while a private file still has no name, so
    // that it has one only for the moment before the rename.
    if (file_.failed()) problem = file_.problem();
    else if (fdatasync(file_.descriptor()) != 0) problem = system_problem(name_);
    else if (unnamed_ && !name_unnamed_file()) problem = system_problem(name_);
    // The rename comes while the file is still open and locked, so that no
    // other run takes it for a dead one's in between.
    else if (rename(scratch_name_.c_str(), target_.path.c_str()) != 0) problem = system_problem(name_);
    if (!problem.empty()) {
        discard();
        return problem;
    }
    pending_ = false;
    removal_.disarm();
    // The data are on the disk already, so the close can add no problem.
    file_.close();
    // The new name lasts a crash once the directory that holds it is written.
    const int directory = open(target_.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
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
