#include "program_options.hpp"

#include <getopt.h>

#include <cctype>
#include <cstdio>
#include <string_view>

#include "kit_version.hpp"

namespace kit {
namespace {

constexpr int help_code = 'h';
constexpr int version_code = 256;
constexpr int first_value_code = 257;

bool looks_negative(std::string_view word) {
    return word.size() > 1 && word[0] == '-' && std::isdigit(static_cast<unsigned char>(word[1]));
}

// The options whose names begin with what `word` ("--re=x") names.
std::vector<std::string_view> matching(std::string_view word, const std::vector<std::string>& names) {
    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(2, equals == std::string_view::npos ? word.npos : equals - 2);
    std::vector<std::string_view> found;
    for (const std::string& whole : names) {
        if (whole == name) return {whole};
        if (std::string_view(whole).starts_with(name)) found.push_back(whole);
    }
    return found;
}

// Why the option that getopt_long could not take is unusable: `option` is
// the short option's letter, or for a long option 0 (unknown or ambiguous)
// or its code (a value missing or one too many), and then `word` is the
// word that named it.
std::string refusal(std::string_view word, int option, const std::vector<std::string>& names,
                    const std::vector<bool>& takes_value) {
    const bool long_option = word.starts_with("--") && (option == 0 || option >= version_code ||
                                                        (option == help_code && word.starts_with("--h")));
    if (!long_option) return "unknown option -" + std::string(1, static_cast<char>(option));
    const std::vector<std::string_view> found = matching(word, names);
    if (found.size() > 1) {
        std::string list;
        for (const std::string_view name : found) list += (list.empty() ? "--" : ", --") + std::string(name);
        return "ambiguous option " + std::string(word) + " (" + list + ")";
    }
    if (found.size() == 1) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] != found[0]) continue;
            if (takes_value[i]) return "option --" + names[i] + " needs a value";
            return "option --" + names[i] + " takes no value";
        }
    }
    return "unknown option " + std::string(word);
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

bool CommandLine::has(std::string_view name) const {
    for (const auto& value : values) {
        if (value.first == name) return true;
    }
    return false;
}

CommandLine read_command_line(int argc, const char* const* argv, std::initializer_list<std::string_view> value_options) {
    // getopt_long reorders the words it is given, so it gets a copy, in which
    // the words of negative numbers before "--" stand as words it leaves to
    // the operands: they are put back as they were typed.
    std::vector<std::string> words(argv, argv + argc);
    std::vector<std::string> negatives;
    for (std::size_t i = 1; i < words.size() && words[i] != "--"; ++i) {
        if (!looks_negative(words[i])) continue;
        negatives.push_back(words[i]);
        words[i] = std::to_string(negatives.size() - 1);
        words[i].insert(words[i].begin(), '\x01');
    }
    const auto typed = [&](const char* word) {
        if (word[0] == '\x01') return negatives[std::stoul(word + 1)];
        return std::string(word);
    };
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);

    std::vector<std::string> names = {"help", "version"};
    std::vector<bool> takes_value = {false, false};
    std::vector<struct option> options = {{"help", no_argument, nullptr, help_code},
                                          {"version", no_argument, nullptr, version_code}};
    for (const std::string_view option : value_options) names.emplace_back(option.substr(2));
    for (std::size_t i = 2; i < names.size(); ++i) {
        takes_value.push_back(true);
        options.push_back({names[i].c_str(), required_argument, nullptr, first_value_code + static_cast<int>(i - 2)});
    }
    options.push_back({nullptr, 0, nullptr, 0});

    CommandLine line;
    opterr = 0;
    optind = 0;  // a fresh start of getopt's own state
    int code = 0;
    while ((code = getopt_long(argc, pointers.data(), ":h", options.data(), nullptr)) != -1) {
        const bool undecided = line.request == Request::run;
        if (code == help_code && undecided) line.request = Request::help;
        else if (code == version_code && undecided) line.request = Request::version;
        else if (code >= first_value_code) {
            line.values.emplace_back("--" + names[static_cast<std::size_t>(code - first_value_code + 2)], typed(optarg));
        } else if ((code == '?' || code == ':') && undecided) {
            line.request = Request::unusable;
            line.problem = refusal(typed(pointers[static_cast<std::size_t>(optind - 1)]), optopt, names, takes_value);
        }
    }
    for (int i = optind; i < argc; ++i) line.operands.push_back(typed(pointers[static_cast<std::size_t>(i)]));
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
