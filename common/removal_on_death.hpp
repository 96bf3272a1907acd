// Files that must not outlive the process that made them, however it ends.
//
// A launcher that ends a run's processes with SIGKILL (Hydra, when one rank
// has died) leaves a process no chance to remove its scratch files. So a
// process of its own, outside the run's process group and session, watches
// the one that guards a file through a pipe: when the pipe closes without
// a word, because the process ended, it removes the file, if the name
// still holds that same file, and goes.
#pragma once

#include <string>

namespace kit {

class RemovalOnDeath {
public:
    RemovalOnDeath() = default;
    ~RemovalOnDeath() { disarm(); }
    RemovalOnDeath(const RemovalOnDeath&) = delete;
    RemovalOnDeath& operator=(const RemovalOnDeath&) = delete;

    // Starts the watcher before there is a file to watch: starting one takes
    // two forks, during which a file made before would have no guard, where
    // arm() after start() is one message. False when it cannot be started.
    bool start();

    // From now on the end of this process removes the file that is at
    // `path` now (not one put under the name since), unless disarmed first;
    // starts the watcher if start() has not. False when it cannot be
    // guarded: nothing is there, the name is too long, or no watching
    // process can be started.
    bool arm(const std::string& path);

    // The file needs no removal any more (or none was armed): the watcher
    // goes without touching it.
    void disarm();

private:
    int link_ = -1;  // the socket to the watcher
    bool armed_ = false;
};

}  // namespace kit
