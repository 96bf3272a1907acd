// How the programs word and print what went wrong, and lines that must be
// seen as soon as they are printed.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

namespace kit {

// "name: the system's reason", from the errno that a failed call left.
std::string system_problem(const std::string& name, int error = errno);

// One line on stderr, "program: problem", out at once.
void report_problem(const char* program, const std::string& problem);

// printf, then out at once: stdout may be a pipe, and a process may block
// for long right after a line. A line without values is printed as it
// stands, with fputs, so that no text is ever taken for a format.
template <typename... Values>
void print_line(const char* format, Values... values) {
    if constexpr (sizeof...(Values) == 0) {
        std::fputs(format, stdout);
    } else {
        std::printf(format, values...);
    }
    std::fflush(stdout);
}

}  // namespace kit
