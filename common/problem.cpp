/*
 * Joins a name with strerror's text for an errno value, and prints finished problems to stderr.
 */
#include "problem.hpp"

#include <cstring>

namespace kit {

std::string system_problem(const std::string& name, int error) { return name + ": " + std::strerror(error); }

void report_problem(const char* program, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    std::fflush(stderr);
}

}  // namespace kit
