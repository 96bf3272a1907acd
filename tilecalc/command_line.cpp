/*
 * Turns argv into an Invocation, or into one line of text saying why it cannot. read_invocation
 * lets the kit split the words into options and operands, then form_problem checks that they fit
 * together, and values_problem converts them and fills in the fields. That order matters, because
 * the second step takes for granted what the first has ruled out. Nothing here prints or exits:
 * the first problem found is stored in the Invocation, whose other fields may then still hold
 * their defaults.
 */
#include "command_line.hpp"

namespace tilecalc {
namespace {

// Kept to one line because with_usage puts it inside a problem, which must itself be one line. The
// help text below spells out the same forms over several lines, so a new option has to go into
// both.
constexpr const char* run_usage =
    "mpirun -np N tilecalc [--report=text|json] [--repeat=R] SIZE | [--shape=MxKxN] A B C";

// The most multiplies of one run, each of which a sweep waits for.
constexpr std::int64_t largest_repeat = 1000;

const kit::ProgramText text{
    "tilecalc",
    "usage: mpirun -np N tilecalc [--report=text|json] [--repeat=R] SIZE\n"
    "       mpirun -np N tilecalc [--report=text|json] [--repeat=R] [--shape=MxKxN] A B C\n"
    "       tilecalc --help | --version\n",
    "Computes C = A x B in 32-bit arithmetic that wraps, with C divided into\n"
    "tiles over a grid of the N processes, and replaces C only with the whole\n"
    "product. With SIZE, A<SIZE>.bin and B<SIZE>.bin are square matrices of\n"
    "order SIZE (1 to 2147483647) in the current directory, and the product\n"
    "goes to C<SIZE>.bin. With three paths, a name ending in .npy is numpy's\n"
    "file (int8, uint8, int16 or int32 entries; C is written as int32), any\n"
    "other the kit's raw form (little-endian int32, row by row, no header),\n"
    "whose shape comes from --shape (A is M x K, B is K x N) or from the\n"
    "other file, or which are square.\n"
    "\n"
    "  --report=text   the plan, the progress and the times as lines (the default)\n"
    "  --report=json   the same as one JSON record on stdout, and nothing else\n"
    "  --repeat=R      multiply R times after one set-up, writing C once\n"
    "  --shape=MxKxN   the shape of raw A and B\n"
    "\n"
    "Exit status: 0 when C holds the product, 1 when it could not be made,\n"
    "2 for a command line that cannot be run.\n",
};

std::string with_usage(const std::string& problem) { return problem + "; usage: " + run_usage; }

// What the words of the command line are, or why they make no run, with the
// usage after it.
std::string form_problem(const kit::CommandLine& line) {
    const std::size_t count = line.operands.size();
    const std::string report = line.value_of("--report", "text");
    if (report != "json" && report != "text") return with_usage("unknown report form " + report + " (text or json)");
    if (count == 0) return with_usage("no size given");
    if (count == 1 && line.has("--shape")) return with_usage("--shape goes with three paths, not with a SIZE");
    // Zero operands returned above, so this is two, or more than three: A and B without C gives
    // "one size or three paths, not 2 arguments".
    if (count != 1 && count != 3) {
        return with_usage("one size or three paths, not " + std::to_string(count) + " arguments");
    }
    return {};
}

// The values that the words give, or why one of them is none.
std::string values_problem(const kit::CommandLine& line, Invocation& invocation) {
    // Every value but json becomes text here, which relies on form_problem having refused unknown
    // names.
    invocation.report = line.value_of("--report", "text") == "json" ? ReportForm::json : ReportForm::text;
    std::int64_t repeat = 1;
    if (line.has("--repeat")) {
        const std::string given = line.value_of("--repeat", "");
        if (std::string problem = kit::parse_count(given, "repeat", 1, largest_repeat, repeat); !problem.empty()) {
            return problem;
        }
    }
    // The value is the default 1 or was parsed with largest_repeat as its upper bound, so it fits
    // an int.
    invocation.repeat = static_cast<int>(repeat);
    if (line.operands.size() == 1) {
        invocation.size_text = line.operands.front();
        return kit::parse_count(invocation.size_text, "size", 1, kit::largest_side, invocation.order);
    }
    // form_problem lets only one or three operands through, so these are A, B and C.
    invocation.paths = line.operands;
    if (line.has("--shape")) {
        kit::Shape shape;
        if (std::string problem = kit::parse_shape(line.value_of("--shape", ""), 3, shape); !problem.empty()) {
            return problem;
        }
        // Set only after a successful parse, so with three paths and no problem an empty shape
        // means that --shape was not given.
        invocation.shape = shape;
    }
    return {};
}

}  // namespace

const kit::ProgramText& program_text() { return text; }

Invocation read_invocation(int argc, const char* const* argv) {
    const kit::CommandLine line = kit::read_command_line(argc, argv, {"--report", "--repeat", "--shape"});
    Invocation invocation;
    invocation.request = line.request;
    if (line.request == kit::Request::unusable) {
        invocation.problem = with_usage(line.problem);
        return invocation;
    }
    invocation.problem = form_problem(line);
    if (invocation.problem.empty()) invocation.problem = values_problem(line, invocation);
    return invocation;
}

}  // namespace tilecalc
