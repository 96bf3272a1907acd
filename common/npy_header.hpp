// numpy's own file of one array (`numpy.save`): a magic string, a version, the
// length of a header, the header (a Python dict literal of the entries' type,
// their order and the shape, padded with blanks and ended by a line break),
// then the entries. Versions 1.0, 2.0 and 3.0 differ only in the width of the
// header's length (2 bytes, then 4) and in the header's text (Latin-1, then
// UTF-8), which for the keys and values that an array of integers has are the
// same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// The bytes before the header's own text: magic, version, length.
constexpr std::size_t npy_prelude_bytes = 12;

// What the header says.
struct NpyHeader {
    int major = 0;
    int minor = 0;
    std::string descr;                // "<i4", "|i1", ...
    bool fortran_order = false;
    std::vector<std::int64_t> shape;  // () for a scalar, (3,) for a vector
    std::int64_t data_offset = 0;     // where the entries start
};

// The header's whole length, from its first bytes (at least 12, or all there
// are): the bytes up to the first entry. Returns why they are no header of
// numpy's format, or empty.
std::string npy_header_length(std::string_view start, std::int64_t& length);

// The header that `bytes` begins with, which holds at least the length that
// npy_header_length gave. Returns why it does not parse, or empty.
std::string parse_npy_header(std::string_view bytes, NpyHeader& header);

// A version 1.0 header of a C-ordered 2-D array of `descr` entries, padded
// so that the entries start at a multiple of 64 bytes, as numpy.save writes it.
std::string npy_header_text(const std::string& descr, std::int64_t rows, std::int64_t columns);

}  // namespace kit
