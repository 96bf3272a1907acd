// tilecalc: C = A x B with C divided into tiles over a two-dimensional grid
// of processes, on MPI_COMM_WORLD, by libmatkit's distributed multiply of
// files; this program reads the command line and prints the plan, the
// progress and the report.
#include <mpi.h>

#include <chrono>
#include <csignal>
#include <string>

#include "command_line.hpp"
#include "matkit/matkit.hpp"
#include "mpi_kit.hpp"
#include "problem.hpp"
#include "progress.hpp"
#include "report.hpp"
#include "run_facts.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* program = "tilecalc";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double seconds_since_epoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// --help and --version, answered once, by rank 0.
bool answered_request(const tilecalc::Invocation& invocation, int rank) {
    if (invocation.request == kit::Request::help && rank == 0) kit::print_help(tilecalc::program_text());
    if (invocation.request == kit::Request::version && rank == 0) kit::print_version(tilecalc::program_text());
    return invocation.request == kit::Request::help || invocation.request == kit::Request::version;
}

// What the library is asked besides the paths: the shape of raw files that
// --shape or the kit's naming gives, the repeats, and the plan and progress
// shown as they come.
matkit::FileOptions options_of(const tilecalc::Invocation& invocation, const tilecalc::RunNames& names) {
    matkit::FileOptions options;
    if (invocation.shape) {
        options.m = invocation.shape->m;
        options.k = invocation.shape->k;
        options.n = invocation.shape->n;
    }
    if (names.order > 0) {
        options.m = options.k = options.n = names.order;
        options.order_prefix = true;
    }
    options.repeat = invocation.repeat;
    return options;
}

// The longest time that any process took to start.
double slowest_start(double own) {
    double slowest = own;
    MPI_Allreduce(&own, &slowest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return slowest;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tilecalc;
    const Clock::time_point entered = Clock::now();
    const double started = seconds_since_epoch();

    // A write past a file-size limit then fails with EFBIG and is reported,
    // rather than ending the process unseen.
    std::signal(SIGXFSZ, SIG_IGN);

    kit::MpiSession mpi(argc, argv);
    if (!kit::launched_as_one_job(program, mpi.size())) return 1;
    ProgramTimes times;
    times.start = seconds_since(entered);
    const int rank = mpi.rank();
    const Invocation invocation = read_invocation(argc, argv);
    if (answered_request(invocation, rank)) return 0;
    const RunNames names = run_names_of(invocation);
    const bool json = invocation.report == ReportForm::json;
    const bool text = !json && rank == 0;

    std::string problem = invocation.problem;
    int status = kit::usage_status;
    matkit::FileRun result;
    if (problem.empty()) {
        status = 1;
        Progress progress(text);
        matkit::FileOptions options = options_of(invocation, names);
        options.planned = [&](const matkit::Run& planned) {
            if (text) print_plan(names, planned);
        };
        options.multiplying = [&] { progress.start(); };
        options.panel_done = [&](std::int64_t done, std::int64_t panels) { progress.panel_done(done, panels); };
        try {
            result = matkit::multiply_files(MPI_COMM_WORLD, names.a, names.b, names.c, options);
        } catch (const matkit::Error& error) {
            problem = error.what();
        }
        progress.finish();
    }

    // The record is the last that rank 0 prints, with the facts of all processes.
    times.start = slowest_start(times.start);
    const RunFacts facts = json ? gather_run_facts(MPI_COMM_WORLD, started) : RunFacts{};
    times.total = seconds_since(entered);
    if (!problem.empty()) {
        if (rank == 0) kit::report_problem(program, problem);
        if (json && rank == 0) print_json_refusal(names, problem, status, facts, times);
        return status;
    }
    if (rank == 0 && json) print_json_report(names, result, facts, times);
    if (text) print_text_report(result);
    return 0;
}
