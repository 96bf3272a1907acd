// Files that must not outlive a process that a signal ends: the scratch
// files of a run. While a file is guarded, SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE or SIGALRM first removes it and then does what the signal did
// before the first file was guarded: ends the process as the signal would
// have (a shell sees status 128 + the signal's number), or, in a program
// with a handler of its own (a Python interpreter, whose SIGINT raises
// KeyboardInterrupt), calls that handler, and the program goes on. A signal
// that the process was started with ignored stays ignored, as for a job in
// the background of a script. Only SIGKILL leaves a file behind.
#pragma once

#include <string>

namespace kit {

class RemovalOnInterrupt {
public:
    RemovalOnInterrupt() = default;
    ~RemovalOnInterrupt() { disarm(); }
    RemovalOnInterrupt(const RemovalOnInterrupt&) = delete;
    RemovalOnInterrupt& operator=(const RemovalOnInterrupt&) = delete;

    // From now on those signals remove the file that is at `path` now,
    // but not one that has been put under the name since. False when it
    // cannot be guarded: nothing is there, the name is too long, or too many
    // files are guarded at once.
    bool arm(const std::string& path);

    // The file needs no removal any more (it has been renamed, or removed).
    void disarm();

private:
    int slot_ = -1;
};

}  // namespace kit
