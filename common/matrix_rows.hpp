// A matrix file of either form (matrix_form.hpp) read one row at a time, its
// entries widened to int32, which holds every type the kit takes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "matrix_form.hpp"
#include "stdio_file.hpp"

namespace kit {

class MatrixRows {
public:
    explicit MatrixRows(const MatrixFile& file);

    const MatrixFile& file() const { return file_; }

    // Row r into `row` (the file's columns long). False when the file cannot
    // be opened or ends before the row does.
    bool read_row(std::int64_t r, std::span<std::int32_t> row);

    std::string read_problem() const { return file_.path + ": cannot be read through to its end"; }

private:
    MatrixFile file_;
    File stream_;
    std::vector<unsigned char> raw_;
};

}  // namespace kit
