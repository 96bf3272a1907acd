// An output that appears whole or not at all. It is written under a fresh,
// hidden scratch name in the directory of the file it replaces, and renamed
// over that file once it is complete; until then the name keeps its old file
// (or none), and a run that fails or is interrupted leaves no scratch file.
//
// Where the output's name is a symbolic link, the file it finally leads to is
// the one replaced, so the link stays and still leads to the new contents.
//
// One process makes the scratch file and renames it; others may write it
// meanwhile (through MPI-IO, say) after learning its name, and any process
// may remove it. A replacement that one process alone writes can do without
// a name until the commit, where the filesystem allows: then not even a
// SIGKILL leaves it behind.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>

#include "interrupt.hpp"
#include "output_file.hpp"

namespace kit {

// The file that a replacement of an output takes the place of.
struct ReplacementTarget {
    std::string path;       // the output's name, or the file it leads to through links
    std::string directory;  // where that file is, and the scratch file goes
    bool special = false;   // it is there and no regular file (a FIFO, a device): not to be replaced
};

// Where a replacement of `name` goes. Returns why none can be found (a link
// that leads nowhere, say), or an empty text.
std::string find_replacement_target(const std::string& name, ReplacementTarget& target);

// Why a replacement of `name` cannot be made: its target cannot be found,
// this process may not create a file in the target's directory, or may not
// put one in the target's place without shutting its owner out (a file of
// another user's in a sticky directory, or one that others may not read).
// Empty when it can, and for a special target. Nothing is changed by
// looking. Where `found` is given, it receives the target when there is one.
std::string replacement_problem(const std::string& name, ReplacementTarget* found = nullptr);

// Why a replacement of `bytes` cannot be made beside `name`'s target: more
// than the file-size limit, or than its filesystem has free. Empty when it
// seems it can (a quota may still stop it, when its room is taken).
std::string room_problem(const std::string& name, std::int64_t bytes);

// Removes a scratch file by its name, on any process; returns why it could
// not (a file that is already gone is no problem), or an empty text.
std::string remove_scratch(const std::string& scratch_name);

// The scratch file of one output, on the process that makes and renames it.
// A failure is worded with the output's name, as the user knows it.
class ReplacementFile {
public:
    explicit ReplacementFile(std::string name) : name_(std::move(name)) {}
    ~ReplacementFile() { discard(); }
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Makes the scratch file beside the target under a unique hidden name
    // (".C100.bin.matkit-x7Qk2P"), exclusively and never through a link, with the
    // owner, group and permissions of the file it will replace where this
    // process may give them (a new file's for a new name), open for writing
    // through file() and locked (flock) for as long as this process holds
    // it. Scratch files of the same target that dead runs left (unlocked)
    // are removed first. From then on the file is removed if a signal that
    // ends the process arrives (interrupt.hpp). A target that is no regular
    // file (a FIFO, a device) is refused. Returns the problem, or an empty
    // text.
    std::string create();

    // As create(), for a replacement that only this process writes: where
    // the filesystem can make one, the file has no name at all (O_TMPFILE)
    // until the commit links it under its hidden name, so that however the
    // process ends, nothing is left of it.
    std::string create_private();

    // Where this process writes the output; its problems name the output.
    // It is closed by commit() or discard(), never by its user: a file that
    // has no name would go with its descriptor.
    OutputFile& file() { return file_; }

    // Writes the file's data to its disk (fdatasync), closes it (naming it
    // first if it has no name yet), renames it over the target and writes
    // the directory, so that a crash of the machine leaves the old output or
    // the whole new one. Returns the problem (a failed write, sync, close or
    // rename), or an empty text; after a problem the scratch file is gone
    // and the target is as it was.
    std::string commit();

    // Removes the scratch file, unless it has been committed; the target
    // stays as it was.
    void discard();

    const std::string& name() const { return name_; }
    // Empty while the file has no name.
    const std::string& scratch_name() const { return scratch_name_; }
    const ReplacementTarget& target() const { return target_; }

private:
    std::string make(bool unnamed_where_possible);
    int open_named();
    bool name_unnamed_file();
    std::string keep_owner_and_mode(int fd, const struct stat& replaced);

    std::string name_;
    ReplacementTarget target_;
    std::string scratch_name_;
    OutputFile file_;
    RemovalOnInterrupt removal_;
    bool pending_ = false;  // a scratch file is there under its name and not yet renamed
    bool unnamed_ = false;  // the file has no name yet
};

}  // namespace kit
