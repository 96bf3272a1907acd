// Everything tilecalc prints on stdout, all of it by rank 0: as lines of text,
// the plan of the run before it reads (the product, the grid, the tiles) and
// the report after it has written C (the time of each phase and the rate of
// the multiply); or, as one JSON record, all of that once C is written, or
// the reason it was not.
#pragma once

#include <string>

#include <vector>

#include "command_line.hpp"
#include "matkit/matkit.hpp"
#include "run_facts.hpp"

namespace tilecalc {

// The files of a run as the user named them, and how the product is named in
// the report: "order 2000" for the kit's naming, the shapes for paths.
struct RunNames {
    std::string a;
    std::string b;
    std::string c;
    std::int64_t order = 0;  // the kit's naming; 0 for paths
};

RunNames run_names_of(const Invocation& invocation);

// Seconds that the program itself measured: from main until MPI had started
// on the slowest process, and rank 0's whole run.
struct ProgramTimes {
    double start = 0;
    double total = 0;
};

// Rank 0's first lines, in the text form.
void print_plan(const RunNames& names, const matkit::Run& run);

// Rank 0's last lines.
void print_text_report(const matkit::FileRun& result);

// Rank 0's one record of a run that wrote C.
void print_json_report(const RunNames& names, const matkit::FileRun& result, const RunFacts& facts,
                       const ProgramTimes& times);

// Rank 0's one record of a run that did not, beside its line on stderr.
void print_json_refusal(const RunNames& names, const std::string& problem, int status, const RunFacts& facts,
                        const ProgramTimes& times);

}  // namespace tilecalc
