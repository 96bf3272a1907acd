#include "size_generator.hpp"

#include <string>

#include "matrix_file.hpp"
#include "random_entry.hpp"

namespace kit {
namespace {

const char* argument_count_problem(int argc) {
    if (argc == 1) return "Use parameters in command line.\n";
    if (argc == 2) return "Parameter missing in command line.\n";
    if (argc > 3) return "Too many parameters in command line.\n";
    return nullptr;
}

bool is_matrix_name(const char* name) { return name[0] == 'A' || name[0] == 'B' || name[0] == 'C'; }

GeneratorRun refused(const char* message, const GeneratorTexts& texts) {
    GeneratorRun run;
    run.status = Err_Func(message, texts);
    return run;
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

    const int n = order_of(argv[2]);
    std::printf("Size = %d.\n", n);
    if (n == 0) return refused("Size should be an integer less than 3 zillion.\n", texts);

    const std::string name = matrix_file_name(argv[1], argv[2], texts.extension);
    std::printf("File = %s.\n", name.c_str());

    GeneratorRun run;
    run.seed = seed_from_clock();
    run.file = std::fopen(name.c_str(), texts.open_mode);
    if (!run.file) return refused("File open failed - call Orlo.\n", texts);
    run.status = 0;
    run.order = n < 0 ? -static_cast<std::int64_t>(n) : n;
    return run;
}

int finish_generator_run(const GeneratorRun& run) {
    std::fclose(run.file);
    return 0;
}

}  // namespace kit
