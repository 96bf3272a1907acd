/*
 * Checks which files kit::RemovalOnInterrupt removes when SIGINT or SIGTERM arrives, and how the
 * process goes on or ends afterwards. A forked child arms the guards and raises the signal,
 * leaving with a nonzero code of its own for a step that failed. The parent then judges the
 * child's wait status and looks at which files are left in the directory that both see.
 */
#include "interrupt.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.hpp"
#include "temp_directory.hpp"

namespace {

namespace fs = std::filesystem;

class Interrupts : public TempDirectoryTest {
protected:
    void SetUp() override {
        TempDirectoryTest::SetUp();
        std::ofstream(path("scratch")) << "scratch";
    }
};

TEST_F(Interrupts, EitherSignalRemovesAGuardedFileAndEndsTheProcessByItself) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        const std::string scratch = path("scratch"), other = path("other");
        // Written anew on each pass, since the signal of the pass before has removed scratch.
        std::ofstream(scratch) << "scratch";
        std::ofstream(other) << "other";
        const int status = status_of_child([&] {
            kit::RemovalOnInterrupt guard, second;
            if (!guard.arm(scratch) || !second.arm(other)) _exit(2);
            second.disarm();
            raise(signal_number);
            _exit(3);  // not reached: the signal ends the process
        });
        // A handler that removed the file and then called _exit would fail here: the process must
        // die of the signal, as a waiting shell expects. WTERMSIG has a meaning only once this
        // holds.
        ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(signal_number) << ": status " << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_FALSE(fs::exists(scratch)) << strsignal(signal_number);
        EXPECT_TRUE(fs::exists(other)) << strsignal(signal_number) << ": disarmed, so kept";
    }
}

TEST_F(Interrupts, AFilePutUnderTheNameSinceIsKept) {
    const std::string scratch = path("scratch");
    const int status = status_of_child([&] {
        kit::RemovalOnInterrupt guard;
        if (!guard.arm(scratch)) _exit(2);
        // Made before the old one goes, so it cannot take the old one's inode.
        std::ofstream(path("new")) << "somebody else's";
        // The armed path now names another file, so a removal that went by the name alone would
        // delete it.
        fs::rename(path("new"), scratch);
        raise(SIGTERM);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(fs::exists(scratch));
}

TEST_F(Interrupts, ASignalIgnoredFromTheStartStaysIgnored) {
    const std::string scratch = path("scratch");
    const int status = status_of_child([&] {
        // Set before arm, which must leave an ignored signal ignored. raise then returns, the body
        // ends and the child exits with 0.
        signal(SIGINT, SIG_IGN);
        kit::RemovalOnInterrupt guard;
        if (!guard.arm(scratch)) _exit(2);
        raise(SIGINT);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(fs::exists(scratch));
}

volatile sig_atomic_t programs_handler_ran = 0;
extern "C" void programs_handler(int) { programs_handler_ran = 1; }

TEST_F(Interrupts, AProgramsOwnHandlerRunsAfterTheRemovalAndTheProgramGoesOn) {
    const std::string scratch = path("scratch"), later = path("later");
    std::ofstream(later) << "later";
    const int status = status_of_child([&] {
        signal(SIGINT, programs_handler);
        kit::RemovalOnInterrupt guard;
        if (!guard.arm(scratch)) _exit(2);
        raise(SIGINT);
        // raise returns only after the handler has run, so the flag is settled by now.
        if (!programs_handler_ran) _exit(3);
        guard.disarm();
        // The slot the signal emptied is free again: every slot can be armed.
        kit::RemovalOnInterrupt more[8];
        for (auto& one : more) {
            if (!one.arm(later)) _exit(4);
        }
        _exit(0);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_TRUE(fs::exists(later));
}

TEST_F(Interrupts, NothingToGuardIsRefused) {
    kit::RemovalOnInterrupt guard;
    EXPECT_FALSE(guard.arm(path("none")));
}

}  // namespace
