// pairfill: two nine-value lists, "A9.txt" from the random entry rule and
// "B9.txt" from the rule for B lists, drawn from one sequence.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "output_file.hpp"
#include "problem.hpp"
#include "random_entry.hpp"

std::FILE* fpA = nullptr;
std::FILE* fpB = nullptr;

namespace {

constexpr const char* program = "pairfill";
constexpr int list_length = 9;
// The exit status when the close of the B list fails: its close's -1 as the
// shell sees it.
constexpr int b_close_failed = 255;

int report_open_failure() {
    std::printf("\nError: %s\n", "File open failed - call Orlo.\n");
    return 1;
}

// A stream on a list opened as kit::OutputFile opens it: created or emptied,
// and never waiting for the reader of a FIFO. `file` keeps what is needed to
// take a partial list back.
std::FILE* open_list(const char* name, kit::OutputFile& file) {
    if (!file.open_replacing(name)) return nullptr;
    return fdopen(dup(file.descriptor()), "w");
}

// The nine lines, each drawing once; the errno of the first write that
// failed, or 0.
int write_list(std::FILE* stream, kit::GlibcRandom& random, std::int32_t (*rule)(std::int32_t)) {
    int error = 0;
    for (int i = 0; i < list_length; ++i) {
        if (std::fprintf(stream, "%5d\n", rule(random.next())) < 0 && error == 0) error = errno;
    }
    return error;
}

// The errno of a close that failed, or 0.
int close_list(std::FILE* stream) { return std::fclose(stream) == 0 ? 0 : errno; }

// Reports a list that could not be written whole and takes it back.
int list_failed(kit::OutputFile& file, const std::string& problem, int status) {
    kit::report_problem(program, problem);
    file.discard_partial();
    return status;
}

int list_failed(kit::OutputFile& file, int error, int status) {
    return list_failed(file, kit::system_problem(file.name(), error), status);
}

}  // namespace

int main() {
    kit::GlibcRandom random(kit::seed_from_clock());
    std::signal(SIGXFSZ, SIG_IGN);

    kit::OutputFile a_list;
    fpA = open_list("A9.txt", a_list);
    if (!fpA) return report_open_failure();
    const int a_write_error = write_list(fpA, random, kit::random_entry_from);
    const int a_close_error = close_list(fpA);
    if (a_write_error != 0 || a_close_error != 0) {
        return list_failed(a_list, a_write_error != 0 ? a_write_error : a_close_error, 1);
    }
    if (!a_list.close()) return list_failed(a_list, a_list.problem(), 1);

    kit::OutputFile b_list;
    fpB = open_list("B9.txt", b_list);
    if (!fpB) return report_open_failure();
    const int b_write_error = write_list(fpB, random, kit::b_list_entry_from);
    if (const int b_close_error = close_list(fpB); b_close_error != 0) {
        return list_failed(b_list, b_close_error, b_close_failed);
    }
    if (b_write_error != 0) return list_failed(b_list, b_write_error, 1);
    if (!b_list.close()) return list_failed(b_list, b_list.problem(), b_close_failed);
    return 0;
}
