/*
 * Transposes B on disk one column at a time: column c is gathered by seeks, then written as row c.
 * The stream on B closes itself on every return.
 */
#include "transpose.hpp"

#include <cstdio>

#include "matrix_file.hpp"
#include "problem.hpp"
#include "stdio_file.hpp"

namespace kit {
namespace {

// Column c of B into `column`, one seek and one int per element.
bool read_column(std::FILE* b, int n, int c, std::int32_t* column) {
    for (int j = 0; j < n; ++j) {
        if (fseeko(b, element_offset(n, j, c), SEEK_SET) != 0) return false;
        if (std::fread(&column[j], 4, 1, b) != 1) return false;
    }
    return true;
}

}  // namespace

std::string write_transposed_b(const std::string& b_name, ScratchFile& bt, int n,
                               std::vector<std::int32_t>& column) {
    kit::File b(std::fopen(b_name.c_str(), "rb"));
    if (!b) return system_problem(b_name);
    // A negative n would turn into a huge unsigned size here.
    column.resize(n > 0 ? n : 0);
    for (int c = 0; c < n; ++c) {
        // A failed seek ends up under this message too.
        if (!read_column(b.get(), n, c, column.data())) return b_name + ": short read";
        if (!bt.write_at(column.data(), column.size() * 4, row_offset(n, c))) return bt.problem();
    }
    return {};
}

}  // namespace kit
