// A name in the file system guarded both ways for as long as it must not
// outlive its process: removed on the signals that end a process
// (interrupt.hpp), and by a watcher after any other end (removal_on_death.hpp).
#pragma once

#include <string>

#include "interrupt.hpp"
#include "removal_on_death.hpp"

namespace kit {

class NameGuard {
public:
    // Before the file is made: the watcher's start takes two forks, which
    // would otherwise leave a file just made unguarded against SIGKILL.
    void prepare() { on_death_.start(); }

    // The file that is at `path` now.
    void arm(const std::string& path) {
        on_interrupt_.arm(path);
        on_death_.arm(path);
    }

    // Once the file has gone, or must stay.
    void disarm() {
        on_interrupt_.disarm();
        on_death_.disarm();
    }

private:
    RemovalOnInterrupt on_interrupt_;
    RemovalOnDeath on_death_;
};

}  // namespace kit
