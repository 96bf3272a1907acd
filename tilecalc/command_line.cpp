/*
 * Turns argv into an Invocation and holds the texts for help and usage. read_invocation leaves the
 * splitting of options and operands to kit::read_command_line, then checks the report form and the
 * number of operands. A failed check is put in the problem field as one line rather than thrown or
 * printed, so the caller decides what to do with it.
 */
#include "command_line.hpp"

#include "plan.hpp"

namespace tilecalc {
namespace {

constexpr const char* run_usage = "mpirun -np N tilecalc [--report=text|json] SIZE";

const kit::ProgramText text{
    program,
    "usage: mpirun -np N tilecalc [--report=text|json] SIZE\n"
    "       tilecalc --help | --version\n",
    "Computes C<SIZE>.bin = A<SIZE>.bin x B<SIZE>.bin in 32-bit arithmetic that\n"
    "wraps, with C divided into tiles over a grid of the N processes, and\n"
    "replaces C only with the whole product. SIZE is copied into the names as\n"
    "typed; the order is what atoi makes of it, 1 to 46340.\n"
    "\n"
    "  --report=text   the plan, the progress and the times as lines (the default)\n"
    "  --report=json   the same as one JSON record on stdout, and nothing else\n"
    "\n"
    "Exit status: 0 when C holds the product, 1 otherwise.\n",
};

std::string with_usage(const std::string& problem) { return problem + "; usage: " + run_usage; }

}  // namespace

const kit::ProgramText& program_text() { return text; }

Invocation read_invocation(int argc, const char* const* argv) {
    const kit::CommandLine line = kit::read_command_line(argc, argv, {"--report"});
    Invocation invocation;
    invocation.request = line.request;
    if (line.request == kit::Request::unknown_option) {
        invocation.problem = with_usage("unknown option " + line.unknown_option);
        return invocation;
    }
    const std::string report = line.value_of("--report", "text");
    if (report == "json") invocation.report = ReportForm::json;
    // Only the first problem found is kept, the report form going before the operands. A request
    // for help or version with no operand also ends up with "no size given", so request has to be
    // looked at before problem.
    if (report != "json" && report != "text") {
        invocation.problem = with_usage("unknown report form " + report + " (text or json)");
    } else if (line.operands.empty()) {
        invocation.problem = with_usage("no size given");
    } else if (line.operands.size() > 1) {
        invocation.problem = with_usage("one size only, not " + std::to_string(line.operands.size()) + " arguments");
    }
    // The size stays text here, unchecked, and is filled in even when a problem was set: of two
    // sizes the first is kept.
    if (!line.operands.empty()) invocation.size_text = line.operands.front();
    return invocation;
}

}  // namespace tilecalc
