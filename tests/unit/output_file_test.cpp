/*
 * Checks the two ways of writing files: a ScratchFile, which takes a name afresh and removes its
 * file when it goes out of scope, and an OutputFile, which writes through an existing name and
 * removes its partial content only when told to. The tests set up links, a FIFO, a directory or a
 * full device under the name, then check the reported problem and what is left on disk.
 */
#include "output_file.hpp"

#include <gtest/gtest.h>

#include "temp_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

using OutputFiles = TempDirectoryTest;

TEST_F(OutputFiles, AFreshScratchFileNeverWritesWhatAnotherNamePointsTo) {
    struct Case {
        const char* what;
        bool symbolic;
    };
    for (const Case c : {Case{"symbolic link", true}, Case{"hard link", false}}) {
        const std::string other = path("B.bin"), scratch_name = path("BT.bin");
        write_text(other, "B's bytes");
        ASSERT_EQ(c.symbolic ? symlink(other.c_str(), scratch_name.c_str()) : link(other.c_str(), scratch_name.c_str()), 0);
        {
            // Kept in a block of its own, because the checks after it look at what the destructor
            // leaves.
            kit::ScratchFile scratch(scratch_name);
            ASSERT_EQ(scratch.create(), "") << c.what;
            ASSERT_TRUE(scratch.write_at("new", 3, 0));
            EXPECT_EQ(read_text(scratch_name), "new") << c.what;
            EXPECT_FALSE(fs::is_symlink(scratch_name)) << c.what;
        }
        EXPECT_EQ(read_text(other), "B's bytes") << c.what;
        // symlink_status looks at the name itself and does not follow a link, so a link left
        // behind would be noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_name))) << c.what << ": removed at the end";
        fs::remove(other);
    }
}

TEST_F(OutputFiles, AScratchFileLeavesWhatWasPutUnderItsNameMeanwhile) {
    const std::string name = path("BT.txt");
    {
        kit::ScratchFile scratch(name);
        ASSERT_EQ(scratch.create(), "");
        // From here the name leads to a file that the ScratchFile did not create, so its
        // destructor must not remove by name alone.
        fs::remove(name);
        write_text(name, "somebody else's");
    }
    EXPECT_EQ(read_text(name), "somebody else's");
}

TEST_F(OutputFiles, ScratchNamesThatCannotBeTaken) {
    EXPECT_EQ(kit::scratch_name_problem(path("BT.bin")), "");
    fs::create_directory(path("BT.bin"));
    EXPECT_EQ(kit::scratch_name_problem(path("BT.bin")), path("BT.bin") + ": Is a directory");
    EXPECT_NE(kit::scratch_name_problem(path("none/BT.bin")).find("No such file or directory"), std::string::npos);
}

TEST_F(OutputFiles, ReplaceableOutputsSayWhatIsInTheWay) {
    const std::string c = path("C.bin");
    EXPECT_EQ(kit::replaceable_output_problem(c), "");
    ASSERT_EQ(symlink(path("nowhere").c_str(), c.c_str()), 0);
    EXPECT_EQ(kit::replaceable_output_problem(c), c + ": is a symbolic link to a file that does not exist");
    fs::remove(c);
    ASSERT_EQ(mkfifo(c.c_str(), 0600), 0);
    EXPECT_EQ(kit::replaceable_output_problem(c), c + ": is a FIFO that nobody reads");
    kit::OutputFile file;
    // A plain blocking open of a FIFO for writing waits until somebody reads; this one must fail
    // at once with the reason instead.
    EXPECT_FALSE(file.open_replacing(c));
    EXPECT_EQ(file.problem(), c + ": is a FIFO that nobody reads");
}

TEST_F(OutputFiles, AFailedWriteNamesTheFileAndItsPartialContentIsTakenBack) {
    const std::string full = path("A.bin");
    // On Linux /dev/full opens normally and fails each write with ENOSPC, which gives a full disk
    // without filling one.
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    kit::OutputFile device;
    ASSERT_TRUE(device.open_replacing(full));
    EXPECT_FALSE(device.write("x", 1));
    EXPECT_EQ(device.problem(), full + ": No space left on device");
    EXPECT_FALSE(device.write("x", 1)) << "a failure stays";
    device.discard_partial();
    EXPECT_TRUE(fs::is_symlink(full)) << "a device has nothing to take back";

    const std::string regular = path("B.bin"), link_name = path("L.bin");
    write_text(regular, "old");
    ASSERT_EQ(symlink(regular.c_str(), link_name.c_str()), 0);
    // The link goes first, while its target is there; after the other order it would point to
    // nothing, which the checks above refuse. The second pass then creates the regular file again.
    for (const std::string& name : {link_name, regular}) {
        kit::OutputFile file;
        ASSERT_TRUE(file.open_replacing(name));
        ASSERT_TRUE(file.write("partial", 7));
        file.discard_partial();
    }
    EXPECT_FALSE(fs::exists(regular)) << "the file itself is removed";
    EXPECT_TRUE(fs::is_symlink(link_name));
}

}  // namespace
