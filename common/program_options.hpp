// The command lines of the kit's own programs (those whose command lines are
// not fixed), read as GNU getopt_long reads them: --help (-h) and --version,
// the options with a value that a program names itself ("--report=json" or
// "--report json", any unambiguous abbreviation of the name), `--` to end the
// options, and every other word an operand, left to the program. A word of a
// sign and a digit ("-7") is an operand, a number the program refuses or
// takes.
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

// The status of every refusal of a command line by the kit's own programs.
constexpr int usage_status = 2;

enum class Request { run, help, version, unusable };

struct CommandLine {
    Request request = Request::run;
    std::vector<std::string> operands;  // every word that is not an option, in order
    std::string problem;                // why the line is unusable: "unknown option -q"
    // The options with a value, in order, by their whole names: {"--report", "json"}.
    std::vector<std::pair<std::string, std::string>> values;

    // The value of the last such option given, or `otherwise`.
    std::string value_of(std::string_view name, std::string_view otherwise) const;
    bool has(std::string_view name) const;
};

// The first --help or --version, or the first unusable option, decides the
// request. `value_options` are the program's own, by their whole names
// ("--report").
CommandLine read_command_line(int argc, const char* const* argv,
                              std::initializer_list<std::string_view> value_options = {});

// The usage and the description to stdout, for --help.
void print_help(const ProgramText& text);

// "matcheck (matkit) 1.1.0" to stdout, for --version.
void print_version(const ProgramText& text);

// "name: problem" and the usage to stderr, for an unusable command line.
void print_usage_problem(const ProgramText& text, const std::string& problem = {});

}  // namespace kit
