// Preloaded by tilecalc's fault tests into the ranks of a run, to make a
// fault happen at a known moment rather than by a race with a timer:
//
//   KIT_SHORTEN=NAME KIT_SHORTEN_TO=BYTES   the first read of the file NAME in
//       a process first cuts that file to BYTES bytes, as another program
//       shortening it while the run reads it would;
//   KIT_SHM_ROOM=BYTES   statvfs of /dev/shm reports BYTES free, as when
//       another run takes the room that the check saw.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool shortened = false;

// Whether `fd` is the file that KIT_SHORTEN names, by the end of its path.
bool is_file_to_shorten(int fd, std::string& path) {
    const char* name = std::getenv("KIT_SHORTEN");
    if (name == nullptr || shortened) return false;
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), target, sizeof target - 1) < 0) return false;
    path = target;
    const std::string wanted = std::string("/") + name;
    return path.size() >= wanted.size() && path.compare(path.size() - wanted.size(), wanted.size(), wanted) == 0;
}

void shorten_before_first_read(int fd) {
    std::string path;
    if (!is_file_to_shorten(fd, path)) return;
    shortened = true;
    const char* to = std::getenv("KIT_SHORTEN_TO");
    [[maybe_unused]] const int cut = truncate(path.c_str(), to ? std::atoll(to) : 0);
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

template <typename Info>
int report_room(const char* path, Info* info, int result) {
    const char* room = std::getenv("KIT_SHM_ROOM");
    if (result == 0 && room != nullptr && std::strcmp(path, "/dev/shm") == 0 && info->f_frsize > 0) {
        info->f_bavail = static_cast<fsblkcnt_t>(std::atoll(room)) / info->f_frsize;
    }
    return result;
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buffer, size_t bytes, off_t offset) {
    shorten_before_first_read(fd);
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return real(fd, buffer, bytes, offset);
}

ssize_t pread64(int fd, void* buffer, size_t bytes, off64_t offset) {
    shorten_before_first_read(fd);
    static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    return real(fd, buffer, bytes, offset);
}

int statvfs(const char* path, struct statvfs* info) {
    static const auto real = next<int (*)(const char*, struct statvfs*)>("statvfs");
    return report_room(path, info, real(path, info));
}

int statvfs64(const char* path, struct statvfs64* info) {
    static const auto real = next<int (*)(const char*, struct statvfs64*)>("statvfs64");
    return report_room(path, info, real(path, info));
}

}
