/*
 * Checks how kit::read_command_line turns the words of a command line into a request, a problem
 * text, operands and option values. The tests pass their words through read, which adds the
 * program name, and compare the returned kit::CommandLine with literals. No state passes from one
 * test to the next.
 */
#include "program_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The parser takes its words in the shape of argc and argv, so the program name goes in front and
// is counted in the size.
kit::CommandLine read(std::vector<const char*> words, std::initializer_list<std::string_view> values = {}) {
    words.insert(words.begin(), "program");
    return kit::read_command_line(static_cast<int>(words.size()), words.data(), values);
}

TEST(ProgramOptions, OperandsPassThroughInOrder) {
    // A leading minus sign alone does not make an option: -1, -7x and a bare - stay operands,
    // while -q in the next test is an unknown option.
    const kit::CommandLine line = read({"A", "-1", "-7x", "B", "-"});
    EXPECT_EQ(line.request, kit::Request::run);
    EXPECT_EQ(line.operands, (std::vector<std::string>{"A", "-1", "-7x", "B", "-"}));
}

TEST(ProgramOptions, TheFirstOptionDecides) {
    struct Case {
        std::vector<const char*> words;
        kit::Request request;
        std::string problem;
    };
    // Whichever option comes first settles the request, so --help before -q hides the unknown -q,
    // but not the other way round. A shortened name such as --he is enough when it fits one
    // option.
    const Case cases[] = {
        {{"--help"}, kit::Request::help, ""},
        {{"-h"}, kit::Request::help, ""},
        {{"--he"}, kit::Request::help, ""},
        {{"5", "--version"}, kit::Request::version, ""},
        {{"--vers"}, kit::Request::version, ""},
        {{"--version", "--help"}, kit::Request::version, ""},
        {{"-q", "--help"}, kit::Request::unusable, "unknown option -q"},
        {{"--help", "-q"}, kit::Request::help, ""},
        {{"--helpme"}, kit::Request::unusable, "unknown option --helpme"},
        {{"--help=yes"}, kit::Request::unusable, "option --help takes no value"},
        {{"--", "--help"}, kit::Request::run, ""},
    };
    for (const Case& c : cases) {
        const kit::CommandLine line = read(c.words);
        EXPECT_EQ(line.request, c.request) << c.words[0];
        EXPECT_EQ(line.problem, c.problem) << c.words[0];
    }
}

TEST(ProgramOptions, ValuesComeAfterAnEqualsSignOrAsTheNextWord) {
    // --rep begins both --report and --repeat, so the line as a whole is refused and the message
    // names both candidates.
    const kit::CommandLine line =
        read({"--report=json", "7", "--rep", "text", "--", "--shape=3"}, {"--report", "--repeat", "--shape"});
    EXPECT_EQ(line.request, kit::Request::unusable);
    EXPECT_EQ(line.problem, "ambiguous option --rep (--report, --repeat)");
    // --repo fits --report alone, so its value text takes the place of the earlier json. The word
    // after --shape is its value even with a minus sign in front, and -- ends the options without
    // becoming an operand.
    const kit::CommandLine good = read({"--report=json", "7", "--repo", "text", "--shape", "-3x4", "--", "--help"},
                                       {"--report", "--repeat", "--shape"});
    EXPECT_EQ(good.request, kit::Request::run);
    EXPECT_EQ(good.operands, (std::vector<std::string>{"7", "--help"}));
    EXPECT_EQ(good.value_of("--report", "none"), "text");
    EXPECT_EQ(good.value_of("--shape", "none"), "-3x4");
    EXPECT_EQ(good.value_of("--repeat", "none"), "none");
    EXPECT_TRUE(good.has("--shape"));
    EXPECT_FALSE(good.has("--repeat"));
    EXPECT_EQ(read({"7", "--report"}, {"--report"}).problem, "option --report needs a value");
    EXPECT_EQ(read({"--depth=3"}, {"--report"}).problem, "unknown option --depth=3");
}

}  // namespace
