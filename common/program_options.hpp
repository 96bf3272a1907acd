// The options that the kit's own programs (those whose command lines are not
// fixed) answer: --help and --version, the options with a value that a program
// names itself ("--report=json"), and the refusal of any other word that reads
// as an option. Every other word is an operand, left to the program.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit {

// What a program says of itself in its help and its refusals.
struct ProgramText {
    const char* name;   // as in its lines on stderr: "matcheck"
    const char* usage;  // the usage lines, each ending in a line break
    const char* about;  // a short description, each line ending in a line break
};

enum class Request { run, help, version, unknown_option };

struct CommandLine {
    Request request = Request::run;
    std::vector<std::string> operands;  // every word that is not an option, in order
    std::string unknown_option;         // the first word refused as an option
    // "--name=value" for each `value_options` name given, in order: {"--report", "json"}.
    std::vector<std::pair<std::string, std::string>> values;

    // The value of the last --name=value given, or `otherwise`.
    std::string value_of(std::string_view name, std::string_view otherwise) const;
};

// A word that starts with "-" and not with "-" and a digit is an option, so
// that "-1" stays an operand (a number the program refuses or takes). The
// first --help or --version, or the first option unknown, decides the request.
// A word "--name=value" whose name is one of `value_options` is known; the
// program judges its value.
CommandLine read_command_line(int argc, const char* const* argv,
                              std::initializer_list<std::string_view> value_options = {});

// The usage and the description to stdout, for --help.
void print_help(const ProgramText& text);

// "matcheck (matkit) 1.1.0" to stdout, for --version.
void print_version(const ProgramText& text);

// The usage to stderr, after "name: problem" when there is a problem.
void print_usage_problem(const ProgramText& text, const std::string& problem = {});

}  // namespace kit
