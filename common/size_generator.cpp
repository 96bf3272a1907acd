/*
 * Takes a generator from its command line to an open output file, and later from the last write to
 * an exit status. Each check that fails returns a run with status 1 and no open file, so a caller
 * tests refused() before it writes. A run that passes carries the seed, the order and the file,
 * and goes to finish_generator_run once its contents are written.
 */
#include "size_generator.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "matrix_file.hpp"
#include "problem.hpp"
#include "random_entry.hpp"

namespace kit {
namespace {

const char* argument_count_problem(int argc) {
    if (argc == 1) return "Use parameters in command line.\n";
    if (argc == 2) return "Parameter missing in command line.\n";
    if (argc > 3) return "Too many parameters in command line.\n";
    return nullptr;
}

// Only the first character counts, so "Apple" passes and goes whole into the file name; an empty
// name fails on its terminator.
bool is_matrix_name(const char* name) { return name[0] == 'A' || name[0] == 'B' || name[0] == 'C'; }

GeneratorRun refused(const char* message, const GeneratorTexts& texts) {
    GeneratorRun run;
    run.status = Err_Func(message, texts);
    return run;
}

// The number the size text starts with, read as atoi reads it, when it fits
// in 32 bits; nothing when it does not.
bool read_size(const char* size_text, int& n) {
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // size.
    errno = 0;
    const long long value = std::strtoll(size_text, nullptr, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return false;
    n = static_cast<int>(value);
    return true;
}

// Whether a file of that order could exist at all: no file holds more than
// 2^63 - 1 bytes.
bool file_could_exist(std::int64_t order, const GeneratorTexts& texts) {
    using Wide = unsigned __int128;
    // 64 bits would not do: order 2^31 at 4 bytes per value needs 2^64 bytes, which would wrap to
    // 0 and pass.
    const Wide bytes = Wide(texts.bytes_per_value) * Wide(order) * Wide(order) + Wide(texts.bytes_per_row) * Wide(order);
    return bytes <= Wide(INT64_MAX);
}

GeneratorRun refused_size(const char* size_text, const GeneratorTexts& texts) {
    report_problem(texts.program, std::string("size ") + size_text +
                                      " is too large: its file would be larger than the largest possible file (" +
                                      std::to_string(INT64_MAX) + " bytes)");
    return {};
}

}  // namespace

int Err_Func(const char* message, const GeneratorTexts& texts) {
    std::printf("\nError: %s\n", message);
    std::printf("%s\n", texts.usage);
    std::printf("Use 'A', 'B' or 'C' for matrix name, any integer (don't use commas) for 'n'.\n\n");
    return 1;
}

GeneratorRun start_generator_run(int argc, char** argv, const GeneratorTexts& texts) {
    if (const char* problem = argument_count_problem(argc)) return refused(problem, texts);
    if (!is_matrix_name(argv[1])) return refused(texts.name_error, texts);

    const char* size_text = argv[2];
    int n = 0;
    if (!read_size(size_text, n)) return refused_size(size_text, texts);
    std::printf("Size = %d.\n", n);
    if (n == 0) return refused("Size should be an integer less than 3 zillion.\n", texts);
    // Widened before the negation, because -2147483648 has no positive counterpart in int.
    const std::int64_t order = n < 0 ? -static_cast<std::int64_t>(n) : n;
    std::fflush(stdout);
    if (!file_could_exist(order, texts)) return refused_size(size_text, texts);

    const std::string name = matrix_file_name(argv[1], size_text, texts.extension);
    std::printf("File = %s.\n", name.c_str());

    GeneratorRun run;
    // Only the pointer is kept, so the texts must outlive the run.
    run.texts = &texts;
    run.seed = seed_from_clock();
    // A file-size limit then fails a write, which is reported, instead of
    // ending the program with a signal and a partial file.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!run.file.open_replacing(name)) return refused("File open failed - call Orlo.\n", texts);
    run.status = 0;
    run.order = order;
    return run;
}

int finish_generator_run(GeneratorRun& run) {
    // A failed write skips this close; the next test catches that failure as well as one from the
    // close itself.
    if (!run.file.failed()) run.file.close();
    if (!run.file.failed()) return 0;
    std::fflush(stdout);
    report_problem(run.texts->program, run.file.problem());
    run.file.discard_partial();
    return 1;
}

}  // namespace kit
