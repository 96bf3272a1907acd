/*
 * Checks how kit::read_command_line sorts the words of a command line into operands, a request and
 * the name of an unknown option. The helper puts a program name in front of the test's words,
 * since parsing starts after argv[0]. The last test builds its own arrays, because it also passes
 * the list of options that take a value.
 */
#include "program_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

kit::CommandLine read(std::vector<const char*> words) {
    // The list is a copy, so a Case keeps its own words and c.words[0] still names its first one
    // in a failure message.
    words.insert(words.begin(), "program");
    return kit::read_command_line(static_cast<int>(words.size()), words.data());
}

TEST(ProgramOptions, OperandsPassThroughInOrder) {
    // A dash followed by a digit makes an operand, even in -7x, while -q or a lone dash is an
    // unknown option.
    const kit::CommandLine line = read({"A", "-1", "-7x", "B"});
    EXPECT_EQ(line.request, kit::Request::run);
    EXPECT_EQ(line.operands, (std::vector<std::string>{"A", "-1", "-7x", "B"}));
}

TEST(ProgramOptions, TheFirstOptionDecides) {
    struct Case {
        std::vector<const char*> words;
        kit::Request request;
        std::string unknown;
    };
    const Case cases[] = {
        {{"--help"}, kit::Request::help, ""},
        {{"5", "--version"}, kit::Request::version, ""},
        {{"--version", "--help"}, kit::Request::version, ""},
        {{"-q", "--help"}, kit::Request::unknown_option, "-q"},
        {{"--help", "-q"}, kit::Request::help, ""},
        {{"-"}, kit::Request::unknown_option, "-"},
        {{"--"}, kit::Request::unknown_option, "--"},
        {{"--helpme"}, kit::Request::unknown_option, "--helpme"},
        {{"-h"}, kit::Request::unknown_option, "-h"},
    };
    for (const Case& c : cases) {
        const kit::CommandLine line = read(c.words);
        EXPECT_EQ(line.request, c.request) << c.words[0];
        EXPECT_EQ(line.unknown_option, c.unknown) << c.words[0];
    }
}

TEST(ProgramOptions, ValueOptionsAreKnownOnlyWhenNamed) {
    const char* words[] = {"program", "--report=json", "7", "--report=text", "--depth=3"};
    const kit::CommandLine line = kit::read_command_line(5, words, {"--report"});
    EXPECT_EQ(line.request, kit::Request::unknown_option);
    EXPECT_EQ(line.unknown_option, "--depth=3");
    EXPECT_EQ(line.operands, std::vector<std::string>{"7"});
    // Of two values for one option the later wins.
    EXPECT_EQ(line.value_of("--report", "none"), "text");
    EXPECT_EQ(line.value_of("--other", "none"), "none");
    // Without an equals sign even a named value option is unknown.
    const char* bare[] = {"program", "--report"};
    EXPECT_EQ(kit::read_command_line(2, bare, {"--report"}).unknown_option, "--report");
}

}  // namespace
