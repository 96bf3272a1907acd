// What tilecalc's command line asks for: a run of one order, with its report
// as lines of text or as one JSON record, or its help or its version.
#pragma once

#include <string>

#include "program_options.hpp"

namespace tilecalc {

enum class ReportForm { text, json };

struct Invocation {
    kit::Request request = kit::Request::run;
    std::string size_text;
    ReportForm report = ReportForm::text;
    // Why the command line cannot be run, with the usage: one line.
    std::string problem;
};

Invocation read_invocation(int argc, const char* const* argv);

// The usage, the description and the name, for --help and --version.
const kit::ProgramText& program_text();

}  // namespace tilecalc
