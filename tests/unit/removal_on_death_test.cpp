/*
 * Checks that a file guarded by kit::RemovalOnDeath disappears once the guarding process has
 * ended, and that a disarmed guard, one never armed or a file swapped under the name leaves it in
 * place. The guards that are started or armed live in a child run by status_of_child, and the
 * parent looks at the name afterwards. As the removal comes a moment after the death, the parent
 * polls for a file that should go and waits a fixed time for one that should stay.
 */
#include "removal_on_death.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "temp_directory.hpp"

namespace {

namespace fs = std::filesystem;

class RemovalsOnDeath : public TempDirectoryTest {
protected:
    // Whether the file at `name` is gone within a few seconds: the watcher
    // acts a moment after the guarding process has ended.
    static bool goes_soon(const std::string& name) {
        // 500 tries of 10 ms give the watcher about five seconds, and a quick removal ends the
        // wait early.
        for (int tries = 0; tries < 500; ++tries) {
            // symlink_status looks at the name itself, so a link whose target is missing still
            // counts as present.
            if (!fs::exists(fs::symlink_status(name))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Whether the file at `name` is still there a while after the guard's end.
    static bool stays(const std::string& name) {
        // That nothing happens cannot be polled for, so the full 200 ms pass before the single
        // look.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return fs::exists(fs::symlink_status(name));
    }
};

TEST_F(RemovalsOnDeath, AProcessKilledOutrightLeavesNoFile) {
    const std::string scratch = path("scratch");
    std::ofstream(scratch) << "scratch";
    status_of_child([&] {
        kit::RemovalOnDeath guard;
        if (!guard.arm(scratch)) _exit(2);
        // SIGKILL cannot be caught, so neither a handler nor a destructor in the child can do the
        // removal.
        raise(SIGKILL);
    });
    EXPECT_TRUE(goes_soon(scratch));
}

TEST_F(RemovalsOnDeath, AWatcherStartedBeforeTheFileTakesItWhenArmedAndNothingBefore) {
    const std::string scratch = path("scratch"), unguarded = path("unguarded");
    status_of_child([&] {
        kit::RemovalOnDeath guard;
        // The watcher is running before the file exists; it is arm that ties the guard to the
        // name.
        if (!guard.start()) _exit(2);
        std::ofstream(scratch) << "scratch";
        if (!guard.arm(scratch)) _exit(3);
        raise(SIGKILL);
    });
    EXPECT_TRUE(goes_soon(scratch));
    // Started, never armed: the file that is at a name it never heard of stays.
    status_of_child([&] {
        kit::RemovalOnDeath guard;
        if (!guard.start()) _exit(2);
        std::ofstream(unguarded) << "not guarded";
        raise(SIGKILL);
    });
    EXPECT_TRUE(stays(unguarded));
}

TEST_F(RemovalsOnDeath, AProcessThatEndsWithoutDisarmingLeavesNoFile) {
    const std::string scratch = path("scratch");
    std::ofstream(scratch) << "scratch";
    const int status = status_of_child([&] {
        // With automatic storage the destructor would run when the lambda returns, before the
        // process has ended.
        static kit::RemovalOnDeath guard;  // never destroyed: _exit runs no destructor
        if (!guard.arm(scratch)) _exit(2);
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(goes_soon(scratch));
}

TEST_F(RemovalsOnDeath, ADisarmedGuardLeavesTheFile) {
    const std::string scratch = path("scratch");
    std::ofstream(scratch) << "scratch";
    status_of_child([&] {
        kit::RemovalOnDeath guard;
        if (!guard.arm(scratch)) _exit(2);
        guard.disarm();
        raise(SIGKILL);
    });
    EXPECT_TRUE(stays(scratch));
}

TEST_F(RemovalsOnDeath, WhatWasPutUnderTheNameSinceIsLeft) {
    const std::string scratch = path("scratch"), elsewhere = path("elsewhere");
    std::ofstream(scratch) << "scratch";
    std::ofstream(elsewhere) << "another file";
    status_of_child([&] {
        kit::RemovalOnDeath guard;
        if (!guard.arm(scratch)) _exit(2);
        // After the rename the same name leads to a different file, so the guard has to know its
        // file by more than the name.
        fs::rename(elsewhere, scratch);
        raise(SIGKILL);
    });
    ASSERT_TRUE(stays(scratch));
    EXPECT_EQ(read_text(scratch), "another file");
}

TEST_F(RemovalsOnDeath, NothingAtTheNameCannotBeGuarded) {
    kit::RemovalOnDeath guard;
    EXPECT_FALSE(guard.arm(path("missing")));
}

}  // namespace
