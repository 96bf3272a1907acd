// The kit's text matrix, as textfill writes it: a line for each row, each
// entry written as "%d " (a blank after every one, the last of a line
// included), each line ended by a line break. It is read more freely: any
// run of blanks or tabs between entries, none needed after the last, and a
// line break of "\r\n" too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "stdio_file.hpp"

namespace matconv {

class TextRows {
public:
    explicit TextRows(const std::string& path);

    // The next row into `row`; false at the end of the file or at a
    // problem, which problem() then says (naming the line).
    bool next(std::vector<std::int64_t>& row);

    const std::string& problem() const { return problem_; }

    // The lines and their entries, in a first pass over the whole file:
    // every line must hold as many entries as the first. Returns why not,
    // or empty.
    std::string count(std::int64_t& rows, std::int64_t& columns);

private:
    std::string path_;
    kit::File stream_;
    std::int64_t line_ = 0;
    std::string problem_;
};

// One row, as textfill writes it.
void write_text_row(std::string& into, const std::int32_t* row, std::size_t columns);

}  // namespace matconv
