#include "matrix_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kit {

std::string matrix_file_name(std::string_view prefix, std::string_view size_text,
                             std::string_view extension) {
    std::string name;
    name.reserve(prefix.size() + size_text.size() + extension.size());
    name.append(prefix).append(size_text).append(extension);
    return name;
}

int order_of(const char* size_text) { return std::atoi(size_text); }

std::optional<std::int64_t> regular_file_size(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return info.st_size;
}

std::string input_matrix_problem(const std::string& path, int n) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return path + ": " + std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return path + ": not a regular file";
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return path + ": " + std::strerror(errno);
    close(fd);
    const std::int64_t needed = matrix_bytes(n);
    if (info.st_size < needed) {
        return path + ": holds " + std::to_string(info.st_size) + " bytes, fewer than the " +
               std::to_string(needed) + " of a matrix of order " + std::to_string(n);
    }
    return {};
}

std::string writable_file_problem(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return path + ": " + std::strerror(errno);
    close(fd);
    return {};
}

}  // namespace kit
