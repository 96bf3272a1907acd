// The flow shared by the generators that take a name and a size: argument
// checks, echo lines, seeding and the open of the output file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kit {

// What differs between the generators up to the open of their file.
struct GeneratorTexts {
    const char* usage;       // the usage line, without its line break
    const char* name_error;  // the message for a name that is not A, B or C
    const char* extension;   // ".bin" or ".txt"
    const char* open_mode;   // "wb" or "w"
};

// Prints the report "\nError: %s\n", the usage line and the hint line, and
// returns 1, the exit status of a refused run.
int Err_Func(const char* message, const GeneratorTexts& texts);

struct GeneratorRun {
    std::FILE* file = nullptr;  // null when the run was refused
    int status = 1;             // exit status of a refused run
    std::int64_t order = 0;     // |n|: a negative size stands for its magnitude
    unsigned seed = 0;
};

// Runs the checks in the order count, name, size, open, with their echo
// lines. No file is touched unless every check before the open has passed.
GeneratorRun start_generator_run(int argc, char** argv, const GeneratorTexts& texts);

// Closes the file of a started run and gives its exit status, 0.
int finish_generator_run(const GeneratorRun& run);

}  // namespace kit
