// What tilecalc's command line asks for: a product of the kit's own files of
// one order, or of three files named by their paths; its report as lines of
// text or as one JSON record; or its help or its version.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "matrix_form.hpp"
#include "program_options.hpp"

namespace tilecalc {

enum class ReportForm { text, json };

struct Invocation {
    kit::Request request = kit::Request::run;
    ReportForm report = ReportForm::text;
    std::string size_text;           // the kit's naming: A<SIZE>.bin and so on; empty for paths
    std::int64_t order = 0;
    std::vector<std::string> paths;  // A, B and C, as typed
    std::optional<kit::Shape> shape;
    int repeat = 1;
    // Why the command line cannot be run, with the usage: one line.
    std::string problem;
};

Invocation read_invocation(int argc, const char* const* argv);

// The usage, the description and the name, for --help and --version.
const kit::ProgramText& program_text();

}  // namespace tilecalc
