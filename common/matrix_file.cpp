/*
 * Builds matrix file names and checks files before a run uses them. Each check returns an empty
 * string for a file that will do and the reason otherwise. The checks change no contents and leave
 * no descriptor open, and what they find holds for the moment of the check.
 */
#include "matrix_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "problem.hpp"

namespace kit {

std::string matrix_file_name(std::string_view prefix, std::string_view size_text,
                             std::string_view extension) {
    std::string name;
    name.reserve(prefix.size() + size_text.size() + extension.size());
    name.append(prefix).append(size_text).append(extension);
    return name;
}

int order_of(const char* size_text) { return std::atoi(size_text); }

std::string input_matrix_problem(const std::string& path, std::int64_t n, struct stat* seen) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return system_problem(path);
    if (seen != nullptr) *seen = info;
    if (!S_ISREG(info.st_mode)) return path + ": not a regular file";
    // Opened only to learn whether this process may read the file; no data are read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return system_problem(path);
    close(fd);
    // Unsigned 64 bits hold 4 n^2 for every order that an int can name.
    const std::uint64_t needed = 4 * static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n);
    // A longer file passes: for n = 3 the first 36 bytes must be there, and what follows them does
    // not matter.
    if (static_cast<std::uint64_t>(info.st_size) < needed) {
        return path + ": holds " + std::to_string(info.st_size) + " bytes, fewer than the " +
               std::to_string(needed) + " of a matrix of order " + std::to_string(n);
    }
    return {};
}

std::string writable_file_problem(const std::string& path) {
    // Without O_CREAT a missing file is a problem rather than a new, empty file. fstat then judges
    // the file that was opened, not what the name may lead to later.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return system_problem(path);
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    if (!regular) return path + ": not a regular file";
    return {};
}

std::string same_file_problem(const std::string& output, std::initializer_list<std::string_view> inputs) {
    struct stat written {};
    // An output that does not exist yet has no device and inode to share with an input.
    if (stat(output.c_str(), &written) != 0) return {};
    for (const std::string_view input : inputs) {
        const std::string name(input);
        struct stat read {};
        if (stat(name.c_str(), &read) == 0 && read.st_dev == written.st_dev && read.st_ino == written.st_ino) {
            return output + ": is the same file as " + name + ", which the run reads";
        }
    }
    return {};
}

}  // namespace kit
