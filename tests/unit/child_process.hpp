// Runs a piece of a test in a child process, for what would end or change
// the test process itself: a signal, another user.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

// The wait status of a child that runs `body` and then exits with status 0;
// `body` reports what it found by exiting otherwise, as _exit(status).
template <typename Body>
int status_of_child(const Body& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}
