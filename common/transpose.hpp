// The transposed-B file: a binary matrix file whose row c is column c of B,
// so that both operands of an entry of C can be read as rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// Writes the transposed-B file of order n from B, creating or emptying it.
// Every element of B is fetched by its own seek and a 4-byte read, so no more
// than one column of B (held in `column`, resized to n) is in memory; each
// output row is one block write at its own offset. For n <= 0 the file is made
// empty. Returns why it failed, or an empty text.
std::string write_transposed_b(const std::string& b_name, const std::string& bt_name, int n,
                               std::vector<std::int32_t>& column);

}  // namespace kit
