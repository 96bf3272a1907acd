// The transposed-B file: a binary matrix file whose row c is column c of B,
// so that both operands of an entry of C can be read as rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.hpp"

namespace kit {

// Writes the transposed-B file of order n from B into `bt`, a scratch file
// made fresh. Every element of B is fetched by its own seek and a 4-byte read,
// so no more than one column of B (held in `column`, resized to n) is in
// memory; each output row is one block write at its own offset. For n <= 0
// the file stays empty. Returns why it failed, or an empty text.
std::string write_transposed_b(const std::string& b_name, ScratchFile& bt, int n,
                               std::vector<std::int32_t>& column);

}  // namespace kit
