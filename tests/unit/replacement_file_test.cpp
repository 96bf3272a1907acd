/*
 * Checks kit::ReplacementFile, which takes new contents for a target and puts them under the
 * target's name at the commit. A test constructs it with the name, calls create or create_private,
 * writes through file() and ends with commit, discard or plain destruction. Directory listings are
 * compared as a whole, so that a leftover scratch file shows. Cases that need a deadly signal, a
 * file-size limit or another user run in a child process, which keeps those effects out of the
 * test process.
 */
#include "replacement_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_directory.hpp"

namespace {

namespace fs = std::filesystem;

// The two ways of making a replacement: under a name that other processes
// can open, or for this process alone.
struct Kind {
    const char* what;
    // A pointer to member, so that one loop can run both ways as (replacement.*kind.create)(). An
    // empty string from the call means success, other text is the problem.
    std::string (kit::ReplacementFile::*create)();
};
constexpr Kind kinds[] = {{"named", &kit::ReplacementFile::create},
                          {"private", &kit::ReplacementFile::create_private}};

class Replacements : public TempDirectoryTest {
protected:
    // The names in a directory, hidden ones too.
    static std::vector<std::string> names_in(const std::string& directory) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
        // directory_iterator promises no order, so the names are sorted to compare equal to a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    static mode_t mode_of(const std::string& name) {
        struct stat info {};
        stat(name.c_str(), &info);
        // Keeps the nine permission bits and drops the file type, set-id and sticky bits.
        return info.st_mode & 0777;
    }
};

TEST_F(Replacements, TheOldFileStaysUntilTheCommitAndTheNewOneTakesItsPermissions) {
    const std::string c = path("C.bin");
    write_text(c, "old");
    // 0640 differs from the 0644 that a new file gets under the usual umask of 022, so finding it
    // after the commit shows that the mode was carried over.
    chmod(c.c_str(), 0640);
    kit::ReplacementFile replacement(c);
    ASSERT_EQ(replacement.create(), "");
    const std::string scratch = fs::path(replacement.scratch_name()).filename();
    // A search back from position 0 can match only at the start, so this tests a prefix: a dot,
    // the target's own name and the marker.
    EXPECT_EQ(scratch.rfind(".C.bin.matkit-", 0), 0u) << scratch;
    // Lying beside the target keeps both on one filesystem, which a rename from one name to the
    // other needs.
    EXPECT_EQ(fs::path(replacement.scratch_name()).parent_path(), fs::path(directory_));
    ASSERT_TRUE(replacement.file().write_at("new", 3, 0));
    EXPECT_EQ(read_text(c), "old");
    EXPECT_EQ(replacement.commit(), "");
    EXPECT_EQ(read_text(c), "new");
    EXPECT_EQ(mode_of(c), 0640u);
    EXPECT_EQ(names_in(directory_), std::vector<std::string>{"C.bin"});
}

TEST_F(Replacements, APrivateReplacementHasNoNameUntilTheCommit) {
    const std::string c = path("C.bin");
    write_text(c, "old");
    kit::ReplacementFile replacement(c);
    ASSERT_EQ(replacement.create_private(), "");
    ASSERT_TRUE(replacement.file().write_at("new", 3, 0));
    // Three bytes are already written, yet there is neither a scratch name nor a second entry in
    // the directory.
    EXPECT_EQ(replacement.scratch_name(), "");
    EXPECT_EQ(names_in(directory_), std::vector<std::string>{"C.bin"});
    EXPECT_EQ(replacement.commit(), "");
    EXPECT_EQ(read_text(c), "new");
    EXPECT_EQ(names_in(directory_), std::vector<std::string>{"C.bin"});
}

TEST_F(Replacements, NotEvenSigkillLeavesAPrivateReplacementBehind) {
    const std::string c = path("C.bin");
    write_text(c, "old");
    const int status = status_of_child([&] {
        kit::ReplacementFile replacement(c);
        if (!replacement.create_private().empty() || !replacement.file().write_at("partial", 7, 0)) _exit(2);
        // The process gets no chance to clean up after SIGKILL. The kernel itself frees a file
        // without a name once its last descriptor is closed.
        raise(SIGKILL);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(read_text(c), "old");
    EXPECT_EQ(names_in(directory_), std::vector<std::string>{"C.bin"});
}

TEST_F(Replacements, ANewNameAppearsOnlyAtTheCommit) {
    const std::string c = path("C.bin");
    // A fixed mask makes the expected mode certain: 0666 without 022 is 0644. The mask belongs to
    // the whole process, so the old one is put back at the end.
    const mode_t mask = umask(022);
    for (const Kind& kind : kinds) {
        {
            kit::ReplacementFile replacement(c);
            ASSERT_EQ((replacement.*kind.create)(), "") << kind.what;
            ASSERT_TRUE(replacement.file().write_at("new", 3, 0));
            EXPECT_FALSE(fs::exists(c)) << kind.what;
            EXPECT_EQ(replacement.commit(), "") << kind.what;
        }
        EXPECT_EQ(read_text(c), "new") << kind.what;
        EXPECT_EQ(mode_of(c), 0644u) << kind.what;
        // The second kind has to find the name free too, or it would replace a file instead of
        // making a new one.
        fs::remove(c);
    }
    umask(mask);
}

TEST_F(Replacements, WithoutACommitTheScratchFileGoesAndTheOldFileStays) {
    const std::string c = path("C.bin");
    write_text(c, "old");
    for (const Kind& kind : kinds) {
        // Once through discard followed by the destructor, once through the destructor alone at
        // the end of the inner block.
        for (const bool discarded : {true, false}) {
            {
                kit::ReplacementFile replacement(c);
                ASSERT_EQ((replacement.*kind.create)(), "") << kind.what;
                ASSERT_TRUE(replacement.file().write_at("partial", 7, 0));
                if (discarded) replacement.discard();
            }
            EXPECT_EQ(read_text(c), "old");
            EXPECT_EQ(names_in(directory_), std::vector<std::string>{"C.bin"})
                << kind.what << (discarded ? ", discarded" : ", destroyed");
        }
    }
}

TEST_F(Replacements, AFailedWriteFailsTheCommitUnderTheOutputsName) {
    const std::string c = path("C.bin");
    write_text(c, "old");
    for (const Kind& kind : kinds) {
        // A file-size limit makes a write fail without a full filesystem.
        const int status = status_of_child([&] {
            // A write past the limit raises SIGXFSZ, which ends the process by default. With the
            // signal ignored, the write fails with EFBIG instead.
            signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit are 2 bytes, so the 3 bytes written below cannot all land and
            // write_at has to report failure.
            const rlimit limit{2, 2};
            setrlimit(RLIMIT_FSIZE, &limit);
            kit::ReplacementFile replacement(c);
            if (!(replacement.*kind.create)().empty()) _exit(2);
            if (replacement.file().write_at("new", 3, 0)) _exit(3);
            // The commit has to repeat the write's error under the name c, not the scratch file's.
            // The exit codes tell the steps apart: 2 for the creation, 3 for a write that went
            // through, 4 for a different message.
            _exit(replacement.commit() == c + ": File too large" ? 0 : 4);
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kind.what << ": status " << status;
        EXPECT_EQ(read_text(c), "old") << kind.what;
        EXPECT_EQ(names_in(directory_), std::vector<std::string>{"C.bin"}) << kind.what;
    }
}

TEST_F(Replacements, ALinkStaysAndItsFinalTargetIsReplacedInItsOwnDirectory) {
    const std::string elsewhere = path("elsewhere");
    fs::create_directory(elsewhere);
    const std::string real = elsewhere + "/real.bin", middle = path("middle.bin"), c = path("C.bin");
    write_text(real, "old");
    fs::create_symlink(real, middle);
    // C.bin leads by a relative link to middle.bin, and that by an absolute one to
    // elsewhere/real.bin, so both forms have to be followed to the end.
    fs::create_symlink("middle.bin", c);
    for (const Kind& kind : kinds) {
        // The commit of the previous round left "new" here, which would hide a commit that did
        // nothing.
        write_text(real, "old");
        kit::ReplacementFile replacement(c);
        ASSERT_EQ((replacement.*kind.create)(), "") << kind.what;
        // A private replacement has no scratch name to look at. The expected directory is made
        // canonical because the path to it may itself run through a link.
        if (!replacement.scratch_name().empty()) {
            EXPECT_EQ(fs::path(replacement.scratch_name()).parent_path(), fs::canonical(elsewhere));
        }
        ASSERT_TRUE(replacement.file().write_at("new", 3, 0));
        EXPECT_EQ(replacement.commit(), "") << kind.what;
        EXPECT_TRUE(fs::is_symlink(c));
        EXPECT_TRUE(fs::is_symlink(middle));
        EXPECT_EQ(read_text(real), "new") << kind.what;
        EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"real.bin"}) << kind.what;
    }
}

TEST_F(Replacements, AnInterruptRemovesTheScratchFile) {
    const std::string c = path("C.bin");
    write_text(c, "old");
    const int status = status_of_child([&] {
        kit::ReplacementFile replacement(c);
        if (!replacement.create().empty() || !replacement.file().write_at("partial", 7, 0)) _exit(2);
        raise(SIGINT);
    });
    // The scratch file is cleaned up, yet the child still dies of SIGINT instead of exiting, so a
    // waiting parent can see the interrupt.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(read_text(c), "old");
    EXPECT_EQ(names_in(directory_), std::vector<std::string>{"C.bin"});
}

TEST_F(Replacements, OnlyTheScratchFilesOfRunsThatEndedAreRemoved) {
    const std::string c = path("C.bin");
    // Just the first of these four may go: it carries the prefix for C.bin and nobody holds its
    // lock. The second is locked, the third lacks the marker and the fourth belongs to D.bin.
    const std::string dead = path(".C.bin.matkit-Dead01"), live = path(".C.bin.matkit-Live01");
    const std::string users_own = path(".C.bin.backup"), other_target = path(".D.bin.matkit-Dead02");
    for (const std::string& name : {dead, live, users_own, other_target}) write_text(name, "left");
    // A live run holds its lock; this descriptor stands in for it.
    const int held = open(live.c_str(), O_RDWR);
    // A flock lock belongs to the open file description, so it also blocks an attempt made through
    // another open in this same process.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    for (const Kind& kind : kinds) {
        kit::ReplacementFile replacement(c);
        ASSERT_EQ((replacement.*kind.create)(), "") << kind.what;
        EXPECT_EQ(replacement.commit(), "") << kind.what;
    }
    // Closing the descriptor gives up the lock, so it has to stay open until both kinds have had
    // their turn.
    close(held);
    EXPECT_EQ(names_in(directory_),
              (std::vector<std::string>{".C.bin.backup", ".C.bin.matkit-Live01", ".D.bin.matkit-Dead02", "C.bin"}));
}

TEST_F(Replacements, WhatStandsInTheWayOfAReplacement) {
    const std::string c = path("C.bin");
    EXPECT_EQ(kit::replacement_problem(c), "");
    fs::create_symlink(path("nowhere"), c);
    EXPECT_EQ(kit::replacement_problem(c), c + ": is a symbolic link to a file that does not exist");
    fs::remove(c);
    fs::create_directory(c);
    EXPECT_EQ(kit::replacement_problem(c), c + ": Is a directory");
    fs::remove(c);
    ASSERT_EQ(mkfifo(c.c_str(), 0600), 0);
    kit::ReplacementTarget target;
    EXPECT_EQ(kit::find_replacement_target(c, target), "");
    EXPECT_TRUE(target.special) << "a FIFO is written in place, never replaced";
    // Finding the target reported no problem, but making a replacement is refused, and the commit
    // that follows fails as well and leaves the FIFO in place.
    for (const Kind& kind : kinds) {
        kit::ReplacementFile replacement(c);
        EXPECT_EQ((replacement.*kind.create)(), c + ": not a regular file") << kind.what;
        EXPECT_EQ(replacement.commit(), c + ": no replacement was made") << kind.what;
        EXPECT_TRUE(fs::is_fifo(c)) << kind.what;
    }
    fs::remove(c);

    // A directory that its user may not write, as a user other than root,
    // who may write any.
    write_text(c, "old");
    // Others keep read and search permission so that the child can still reach C.bin as a
    // different user, while nobody may write the directory.
    fs::permissions(directory_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    // The old file is writable for everyone, so a refusal can only come from the directory, where
    // the new file has to be created.
    chmod(c.c_str(), 0666);
    const int status = status_of_child([&] {
        // The groups go first, because after setuid the process no longer has the right to change
        // them.
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(kit::replacement_problem(c) == c + ": cannot create a new file in " + directory_ + ": Permission denied"
                  ? 0 : 3);
    });
    // TearDown can remove the contents only if the owner may write the directory again.
    fs::permissions(directory_, fs::perms::owner_all);
    // Changing to another user takes root. Under an ordinary user the child stops with status 2,
    // so its status counts only here.
    if (geteuid() == 0) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

}  // namespace
