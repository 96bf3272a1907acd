// The flow shared by the generators that take a name and a size: argument
// checks, echo lines, seeding, the open of the output file, and its close.
#pragma once

#include <cstdint>

#include "output_file.hpp"

namespace kit {

// What differs between the generators up to the open of their file.
struct GeneratorTexts {
    const char* program;     // the program's name, for the lines on stderr
    const char* usage;       // the usage line, without its line break
    const char* name_error;  // the message for a name that is not A, B or C
    const char* extension;   // ".bin" or ".txt"
    // The fewest bytes the file can hold for an order n: bytes_per_value * n*n
    // + bytes_per_row * n.
    int bytes_per_value;
    int bytes_per_row;
};

// Prints the report "\nError: %s\n", the usage line and the hint line, and
// returns 1, the exit status of a refused run.
int Err_Func(const char* message, const GeneratorTexts& texts);

struct GeneratorRun {
    const GeneratorTexts* texts = nullptr;
    OutputFile file;          // open only when the run goes ahead
    int status = 1;           // exit status of a refused run
    std::int64_t order = 0;   // |n|: a negative size stands for its magnitude
    unsigned seed = 0;
    bool refused() const { return file.descriptor() < 0; }
};

// Runs the checks in the order count, name, size, open, with their echo
// lines. No file is touched unless every check before the open has passed.
GeneratorRun start_generator_run(int argc, char** argv, const GeneratorTexts& texts);

// Closes the file of a started run and gives its exit status: 0, or 1 when a
// write or the close failed, which is reported on stderr, the partial file
// taken back.
int finish_generator_run(GeneratorRun& run);

}  // namespace kit
