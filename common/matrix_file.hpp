// The binary matrix file and the names under which the programs look for it.
//
// A matrix of order n is n*n native little-endian 32-bit ints in row-major
// order with no header; element (r, c) lies at byte 4*(r*n + c).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kit {

// Prefix, the size text exactly as typed, extension: "A" + "007" + ".bin".
std::string matrix_file_name(std::string_view prefix, std::string_view size_text,
                             std::string_view extension);

// The order that goes with a size text is whatever atoi makes of it.
int order_of(const char* size_text);

// Byte offsets in a matrix file of order n, in 64 bits whatever the order.
constexpr std::int64_t element_offset(std::int64_t n, std::int64_t r, std::int64_t c) {
    return 4 * (r * n + c);
}

constexpr std::int64_t row_offset(std::int64_t n, std::int64_t r) { return element_offset(n, r, 0); }

constexpr std::int64_t matrix_bytes(std::int64_t n) { return 4 * n * n; }

// Why the file cannot serve as an input matrix of order n (n at least 1):
// it must be a readable regular file of at least n*n ints, of which the first
// n*n are the matrix. Empty when it can. Where `seen` is given, it receives
// what the check found the file to be, so that a caller that records the
// file's identity records the file that was checked.
std::string input_matrix_problem(const std::string& path, std::int64_t n, struct stat* seen = nullptr);

// Why an existing regular file cannot be opened for reading and writing;
// empty when it can. Opening it this way changes nothing in it.
std::string writable_file_problem(const std::string& path);

// Why `output` may not be written: it is the same file as one of `inputs`
// (one device and inode, whatever links lead there); empty otherwise.
std::string same_file_problem(const std::string& output, std::initializer_list<std::string_view> inputs);

}  // namespace kit
