/*
 * Checks kit::write_transposed_b on small matrices kept as raw 32-bit integers in files. Each test
 * creates the ScratchFile before it passes it on, then compares the returned message, which is
 * empty on success, and in the first test the integers read back. The column_ buffer is shared by
 * successive calls of different sizes.
 */
#include "transpose.hpp"

#include <gtest/gtest.h>

#include "temp_directory.hpp"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class Transpose : public TempDirectoryTest {
protected:
    void SetUp() override {
        // The base must run first, since path() builds on the directory it creates.
        TempDirectoryTest::SetUp();
        b_ = path("B.bin");
        bt_ = path("BT.txt");
    }
    static void write_ints(const std::string& name, const std::vector<std::int32_t>& values) {
        std::FILE* f = std::fopen(name.c_str(), "wb");
        std::fwrite(values.data(), 4, values.size(), f);
        std::fclose(f);
    }
    static std::vector<std::int32_t> read_ints(const std::string& name) {
        std::vector<std::int32_t> values;
        std::FILE* f = std::fopen(name.c_str(), "rb");
        std::int32_t v;
        while (std::fread(&v, 4, 1, f) == 1) values.push_back(v);
        std::fclose(f);
        return values;
    }
    std::string b_, bt_;
    std::vector<std::int32_t> column_;
};

TEST_F(Transpose, RowsOfTheResultAreColumnsOfB) {
    struct Case {
        int n;
        std::vector<std::int32_t> b, bt;
    };
    const Case cases[] = {
        {1, {7}, {7}},
        {2, {1, 2, 3, 4}, {1, 3, 2, 4}},
        {3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 4, 7, 2, 5, 8, 3, 6, 9}},
        {2, {1, 2, 3, 4, 99, 98}, {1, 3, 2, 4}},  // B longer than n*n: the rest is not read
        {0, {1, 2}, {}},
    };
    for (const auto& c : cases) {
        write_ints(b_, c.b);
        // 50 values outlast the longest result of 9, and read_ints reads to the end of the file,
        // so any leftover tail would show.
        write_ints(bt_, std::vector<std::int32_t>(50, -1));  // an older, longer file is replaced
        kit::ScratchFile bt(bt_);
        ASSERT_EQ(bt.create(), "");
        ASSERT_EQ(kit::write_transposed_b(b_, bt, c.n, column_), "") << "n = " << c.n;
        EXPECT_EQ(read_ints(bt_), c.bt) << "n = " << c.n;
    }
}

TEST_F(Transpose, ReportsAMissingOrShortB) {
    kit::ScratchFile bt(bt_);
    ASSERT_EQ(bt.create(), "");
    EXPECT_NE(kit::write_transposed_b(b_, bt, 2, column_).find("B.bin: No such file"), std::string::npos);
    // Three values fall short of the 2 x 2 = 4 needed.
    write_ints(b_, {1, 2, 3});
    EXPECT_EQ(kit::write_transposed_b(b_, bt, 2, column_), b_ + ": short read");
}

}  // namespace
