#include "output_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "problem.hpp"

namespace kit {
namespace {

// errno after an open that may have been refused for want of a FIFO's reader.
std::string open_problem(const std::string& name, int error) {
    struct stat info {};
    // ENXIO can also come from a device file, so the type is looked up before a FIFO is blamed.
    // The errno arrives as an argument because stat() may overwrite it.
    if (error == ENXIO && stat(name.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
        return name + ": is a FIFO that nobody reads";
    }
    return system_problem(name, error);
}

}  // namespace

std::string reserve_blocks(int fd, std::int64_t bytes, const std::string& name) {
    if (fallocate(fd, 0, 0, bytes) == 0) return {};
    if (errno != EOPNOTSUPP && errno != ENOSYS) return system_problem(name);
    if (ftruncate(fd, bytes) != 0) return system_problem(name);
    return {};
}

std::string directory_of(const std::string& name) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    // "out/a.bin" gives "out". For "/a.bin" the slash is at 0 and cutting there would leave an
    // empty path, so the root is returned.
    return slash == 0 ? "/" : name.substr(0, slash);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        name_ = std::move(other.name_);
        problem_ = std::move(other.problem_);
        // The source is left with -1, so its destructor does not close the descriptor that now
        // belongs here.
        fd_ = std::exchange(other.fd_, -1);
        regular_ = other.regular_;
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

bool OutputFile::open_replacing(const std::string& name) {
    name_ = name;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        problem_ = open_problem(name, errno);
        return false;
    }
    // Only the open had to be kept from waiting; the writes may wait for the reader.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        // Saved first, since close() may change errno.
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    return opened(fd);
}

bool OutputFile::create_fresh(const std::string& name) {
    name_ = name;
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) return fail(errno);
    // Readable too, because ScratchFile reads its data back through this descriptor.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno);
    return opened(fd);
}

bool OutputFile::take(int fd, const std::string& name) {
    name_ = name;
    return opened(fd);
}

bool OutputFile::opened(int fd) {
    fd_ = fd;
    struct stat info {};
    // Asked of the descriptor, not the name, so the identity is that of the file really opened. If
    // this fails, fd_ is already set and the destructor still closes it, while regular_ keeps its
    // earlier value.
    if (fstat(fd, &info) != 0) return fail(errno);
    regular_ = S_ISREG(info.st_mode);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return true;
}

bool OutputFile::fail(int error) {
    if (problem_.empty()) problem_ = system_problem(name_, error);
    return false;
}

bool OutputFile::write(const void* data, std::size_t bytes) {
    if (failed()) return false;
    const char* next = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t written = ::write(fd_, next, bytes);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // A call may take fewer bytes than asked, as a pipe or a full disk can cause; the loop
        // goes on with the rest.
        next += written;
        bytes -= static_cast<std::size_t>(written);
    }
    return true;
}

bool OutputFile::write_at(const void* data, std::size_t bytes, std::int64_t offset) {
    if (failed()) return false;
    const char* next = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t written = ::pwrite(fd_, next, bytes, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        next += written;
        bytes -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

bool OutputFile::write_gathered_at(std::vector<struct iovec>& pieces, std::int64_t offset) {
    if (failed()) return false;
    // With empty pieces gone, a call that writes 0 bytes can only mean no progress, which the loop
    // below turns into EIO instead of repeating it forever.
    std::erase_if(pieces, [](const struct iovec& piece) { return piece.iov_len == 0; });
    std::size_t first = 0;
    while (first < pieces.size()) {
        // The system refuses more than IOV_MAX pieces in one call, so longer lists go out in
        // several.
        const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
        ssize_t written = ::pwritev(fd_, pieces.data() + first, count, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (written == 0) return fail(EIO);
        offset += written;
        // Past the pieces written whole, then into the one written in part.
        while (first < pieces.size() && static_cast<std::size_t>(written) >= pieces[first].iov_len) {
            written -= static_cast<ssize_t>(pieces[first].iov_len);
            ++first;
        }
        // With pieces of 4, 6 and 5 bytes and 7 written, the first is passed and 3 bytes remain,
        // so the second starts 3 bytes further on with 3 left. When a call ends exactly between
        // pieces, the step is 0.
        if (first < pieces.size()) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + written;
            pieces[first].iov_len -= static_cast<std::size_t>(written);
        }
    }
    return true;
}

bool OutputFile::close() {
    // The descriptor is given up before the result is known, so a failed close is not tried again
    // by the destructor. An earlier problem stays in place.
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0) fail(errno);
    return !failed();
}

bool OutputFile::name_is_this_file() const {
    struct stat at_name {};
    // lstat() looks at a link itself, whose inode differs from its target's; a name that merely
    // leads to this file therefore gives false.
    return lstat(name_.c_str(), &at_name) == 0 && at_name.st_dev == device_ && at_name.st_ino == inode_;
}

void OutputFile::discard_partial() {
    if (!regular_) return;
    if (name_is_this_file()) {
        [[maybe_unused]] const int removed = ::unlink(name_.c_str());
        return;
    }
    struct stat target {};
    if (fd_ >= 0) {
        // After close() there is no descriptor left, so the other branch goes by name, following
        // links, and empties the target only if it still has the recorded identity.
        [[maybe_unused]] const int emptied = ftruncate(fd_, 0);
    } else if (stat(name_.c_str(), &target) == 0 && target.st_dev == device_ && target.st_ino == inode_) {
        [[maybe_unused]] const int emptied = truncate(name_.c_str(), 0);
    }
}

ScratchFile::~ScratchFile() { remove(); }

std::string ScratchFile::remove() {
    if (removed_ || file_.descriptor() < 0) return {};
    removed_ = true;
    std::string problem;
    if (file_.name_is_this_file() && ::unlink(name_.c_str()) != 0) problem = system_problem(name_);
    guard_.disarm();
    return problem;
}

std::string ScratchFile::create() {
    guard_.prepare();
    if (!file_.create_fresh(name_)) {
        guard_.disarm();
        return file_.problem();
    }
    guard_.arm(name_);
    return {};
}

bool ScratchFile::write_at(const void* data, std::size_t bytes, std::int64_t offset) {
    return file_.write_at(data, bytes, offset);
}

bool ScratchFile::read_at(void* data, std::size_t bytes, std::int64_t offset) {
    char* next = static_cast<char*>(data);
    while (bytes > 0) {
        const ssize_t got = ::pread(file_.descriptor(), next, bytes, offset);
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 is the end of the file; it sets no errno, hence a text of its own.
        if (got <= 0) {
            read_problem_ = got < 0 ? system_problem(name_) : name_ + ": ends before the data to be read";
            return false;
        }
        next += got;
        bytes -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

std::string replaceable_output_problem(const std::string& name) {
    struct stat at_name {};
    if (lstat(name.c_str(), &at_name) != 0) {
        if (errno != ENOENT) return system_problem(name);
        if (access(directory_of(name).c_str(), W_OK | X_OK) != 0) return system_problem(name);
        return {};
    }
    struct stat target {};
    if (S_ISLNK(at_name.st_mode) && stat(name.c_str(), &target) != 0 && errno == ENOENT) {
        return name + ": is a symbolic link to a file that does not exist";
    }
    // Without O_CREAT and O_TRUNC the open tests the permission and leaves the contents alone;
    // O_NONBLOCK keeps a FIFO from holding it up.
    const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    return open_problem(name, errno);
}

std::string scratch_name_problem(const std::string& name) {
    struct stat info {};
    // A link to a directory passes, since unlink() can remove the link.
    if (lstat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return system_problem(name, EISDIR);
    if (access(directory_of(name).c_str(), W_OK | X_OK) != 0) return system_problem(name);
    return {};
}

}  // namespace kit
