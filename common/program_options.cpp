/*
 * Sorts the words of a command line into operands, known "--name=value" pairs and one request, and
 * prints the help, version and usage texts. read_command_line() tests each word in that order, and
 * the caller then acts on the request and looks up values with value_of().
 */
#include "program_options.hpp"

#include <cctype>
#include <cstdio>
#include <string_view>

#include "kit_version.hpp"

namespace kit {
namespace {

bool is_option(std::string_view word) {
    // "-5" is an operand, but "-" alone and "-.5" count as options.
    return word.starts_with('-') && !(word.size() > 1 && std::isdigit(static_cast<unsigned char>(word[1])));
}

Request request_of(std::string_view option) {
    if (option == "--help") return Request::help;
    if (option == "--version") return Request::version;
    return Request::unknown_option;
}

// "--report" for "--report=json", when that is one of `names`; empty otherwise.
std::string_view value_option_name(std::string_view word, std::initializer_list<std::string_view> names) {
    const auto equals = word.find('=');
    if (equals == std::string_view::npos) return {};
    for (const std::string_view name : names) {
        if (word.substr(0, equals) == name) return name;
    }
    return {};
}

}  // namespace

std::string CommandLine::value_of(std::string_view name, std::string_view otherwise) const {
    std::string value(otherwise);
    for (const auto& [option, given] : values) {
        // No early exit, so a later pair replaces an earlier one; an empty value given as
        // "--report=" also replaces the default.
        if (option == name) value = given;
    }
    return value;
}

CommandLine read_command_line(int argc, const char* const* argv, std::initializer_list<std::string_view> value_options) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (!is_option(word)) {
            line.operands.emplace_back(word);
        } else if (const std::string_view name = value_option_name(word, value_options); !name.empty()) {
            // The 1 skips the equals sign: "--report=json" has a name of 8 characters, so the
            // value starts at 9.
            line.values.emplace_back(name, word.substr(name.size() + 1));
        } else if (line.request == Request::run) {
            // Once the request is no longer run, further options of this kind are ignored, while
            // operands and values are still collected.
            line.request = request_of(word);
            if (line.request == Request::unknown_option) line.unknown_option = word;
        }
    }
    return line;
}

void print_help(const ProgramText& text) {
    std::fputs(text.usage, stdout);
    std::fputs("\n", stdout);
    std::fputs(text.about, stdout);
    std::fflush(stdout);
}

void print_version(const ProgramText& text) {
    std::printf("%s (matkit) %s\n", text.name, version);
    std::fflush(stdout);
}

void print_usage_problem(const ProgramText& text, const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", text.name, problem.c_str());
    std::fputs(text.usage, stderr);
    std::fflush(stderr);
}

}  // namespace kit
