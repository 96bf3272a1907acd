// Files that a program writes, with every write and the close checked, and
// the scratch file that a run makes for itself and removes at its end.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "name_guard.hpp"

namespace kit {

// A file written through a descriptor. The first failure is kept as its
// problem ("name: the system's reason") and every later call fails at once,
// so a writer may go on calling and look once at the end.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `name` to be written from its start, creating it or emptying it as
    // fopen's "w" does (a link is followed), but never waits for the reader of
    // a FIFO: one that has no reader is refused.
    bool open_replacing(const std::string& name);

    // Removes whatever is under `name` (a file or a link, never what a link
    // points to), then creates a new file there for reading and writing,
    // exclusively and without following a link that appears meanwhile. So
    // nothing that another name points to is ever written.
    bool create_fresh(const std::string& name);

    // Writes through `fd`, a file opened elsewhere; its problems are worded
    // under `name`, the name by which the user knows the output.
    bool take(int fd, const std::string& name);

    bool write(const void* data, std::size_t bytes);
    bool write_at(const void* data, std::size_t bytes, std::int64_t offset);
    // The pieces one after the other from `offset` on, gathered by the system
    // in as few calls as it takes. `pieces` is used up.
    bool write_gathered_at(std::vector<struct iovec>& pieces, std::int64_t offset);
    bool close();

    // After a failure: what was written is of no use, so a regular file that
    // the name is itself is removed, and one reached through a link is
    // emptied. A device or a FIFO has nothing to take back.
    void discard_partial();

    bool failed() const { return !problem_.empty(); }
    const std::string& problem() const { return problem_; }
    const std::string& name() const { return name_; }
    int descriptor() const { return fd_; }

    // Whether `name` still is the file written here (not something put there since).
    bool name_is_this_file() const;

private:
    bool opened(int fd);
    bool fail(int error);

    std::string name_;
    std::string problem_;
    int fd_ = -1;
    bool regular_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// A scratch file made fresh by this process, and removed when it goes out of
// scope or SIGINT or SIGTERM ends the process, or by a watcher of its own
// once the process has ended in any other way (SIGKILL), unless the name
// has come to hold something else meanwhile.
class ScratchFile {
public:
    explicit ScratchFile(std::string name) : name_(std::move(name)) {}
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Makes the file fresh; returns why it could not, or an empty text.
    std::string create();

    // Removes the file made here, once; returns why it could not, or an
    // empty text. The destructor does it when nobody has.
    std::string remove();

    // Writes or reads `bytes` bytes at a byte offset; false after a failure,
    // whose text problem() gives.
    bool write_at(const void* data, std::size_t bytes, std::int64_t offset);
    bool read_at(void* data, std::size_t bytes, std::int64_t offset);

    const std::string& name() const { return name_; }
    const std::string& problem() const { return file_.failed() ? file_.problem() : read_problem_; }

private:
    std::string name_;
    OutputFile file_;
    std::string read_problem_;
    bool removed_ = false;
    NameGuard guard_;
};

// Gives the open file `fd` the length `bytes`, with its blocks taken now
// where the filesystem can: no room, or a file-size limit, shows here rather
// than in the writes that follow. Returns why not, worded with `name`, or an
// empty text.
std::string reserve_blocks(int fd, std::int64_t bytes, const std::string& name);

// The directory that holds `name`: "." for a name without a slash.
std::string directory_of(const std::string& name);

// Why `name` cannot be created, or emptied, as an output file; empty when it
// can. Nothing is changed by looking.
std::string replaceable_output_problem(const std::string& name);

// Why `name` cannot be taken for a scratch file, or empty. Whatever else is
// under the name is removed when the file is made; only a directory stands in
// its way, or a directory in which no file can be made.
std::string scratch_name_problem(const std::string& name);

}  // namespace kit
