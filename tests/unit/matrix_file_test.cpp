/*
 * Checks how a matrix file gets its name, where its elements lie, and which files are refused as
 * input or output. The checks return a text that is empty when nothing is wrong, so the tests look
 * for the words that name the cause. The file tests work in the fixture's temporary directory on a
 * file meant for order 2, which takes 2 x 2 x 4 = 16 bytes.
 */
#include "matrix_file.hpp"

#include <gtest/gtest.h>

#include "temp_directory.hpp"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

struct NameCase {
    const char* size_text;
    const char* name;
    int order;
};

TEST(MatrixFileName, SizeTextIsCopiedAsTypedAndReadByAtoi) {
    // The name keeps the text as typed while the order follows atoi: leading blanks and a sign are
    // accepted, reading stops at the first other character (1,000 gives 1), and no digits at all
    // give 0.
    const NameCase cases[] = {
        {"100", "A100.bin", 100},   {"0100", "A0100.bin", 100}, {"+100", "A+100.bin", 100},
        {" 5", "A 5.bin", 5},       {"5x", "A5x.bin", 5},       {"1,000", "A1,000.bin", 1},
        {"007", "A007.bin", 7},     {"x5", "Ax5.bin", 0},       {"-3", "A-3.bin", -3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kit::matrix_file_name("A", c.size_text, ".bin"), c.name);
        EXPECT_EQ(kit::order_of(c.size_text), c.order) << '"' << c.size_text << '"';
    }
}

TEST(MatrixFileName, HasNoLengthLimit) {
    const std::string size_text(5000, '7');
    EXPECT_EQ(kit::matrix_file_name("BT", size_text, ".txt"), "BT" + size_text + ".txt");
}

TEST(MatrixFile, ElementOffsetsAreRowMajor) {
    EXPECT_EQ(kit::element_offset(3, 1, 2), 20);
    EXPECT_EQ(kit::matrix_bytes(1), 4);
    EXPECT_EQ(kit::matrix_bytes(3), 36);
    // 23170 is the largest order whose matrix stays under 2^31 bytes; its last element starts at
    // 2147395596.
    EXPECT_EQ(kit::element_offset(23170, 23169, 23169), 4LL * (23169LL * 23170 + 23169));
}

class InputMatrixProblem : public TempDirectoryTest {
protected:
    void SetUp() override {
        TempDirectoryTest::SetUp();
        file_ = path("A2.bin");
    }
    void write_file(std::size_t bytes) {
        std::FILE* f = std::fopen(file_.c_str(), "wb");
        for (std::size_t i = 0; i < bytes; ++i) std::fputc(0, f);
        std::fclose(f);
    }
    static int link_or_symlink(bool symbolic, const std::string& target, const std::string& name) {
        return symbolic ? symlink(target.c_str(), name.c_str()) : link(target.c_str(), name.c_str());
    }
    std::string file_;
};

TEST_F(InputMatrixProblem, NamesWhatIsWrong) {
    EXPECT_NE(kit::input_matrix_problem(file_, 2).find("No such file"), std::string::npos);
    write_file(15);
    EXPECT_NE(kit::input_matrix_problem(file_, 2).find("holds 15 bytes, fewer than the 16"),
              std::string::npos);
    write_file(16);
    EXPECT_EQ(kit::input_matrix_problem(file_, 2), "");
    // Order 0 needs no bytes, so the refusal can only come from the directory not being a regular
    // file.
    EXPECT_NE(kit::input_matrix_problem(directory_, 0).find("not a regular file"), std::string::npos);
    EXPECT_EQ(kit::writable_file_problem(file_), "");
}

TEST_F(InputMatrixProblem, AnOutputThatIsAnInputIsNamed) {
    write_file(16);
    const std::string link = directory_ + "/C2.bin";
    ASSERT_EQ(link_or_symlink(true, file_, link), 0);
    // B2.bin does not exist and must be passed over, so that the match with the second input is
    // still found.
    EXPECT_EQ(kit::same_file_problem(link, {directory_ + "/B2.bin", file_}),
              link + ": is the same file as " + file_ + ", which the run reads");
    std::remove(link.c_str());
    ASSERT_EQ(link_or_symlink(false, file_, link), 0);
    EXPECT_NE(kit::same_file_problem(link, {file_}), "");
    std::remove(link.c_str());
    EXPECT_EQ(kit::same_file_problem(link, {file_}), "");  // no C yet
}

}  // namespace
