// The matrices that the kit's own programs take from a user, in either of
// two forms: the raw form (little-endian entries, row by row, no header:
// what `numpy.tofile` writes and `numpy.fromfile` reads, and every file the
// kit's generators make), and numpy's .npy file, named so. A raw file holds
// int32 entries and says nothing of its shape; a .npy file says both.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

// The types of entries that the kit multiplies.
enum class ElementType { int8, uint8, int16, uint16, int32 };

std::size_t element_bytes(ElementType type);
// "int8", as numpy names the type.
const char* element_type_name(ElementType type);
// numpy's descr of the type: "|i1", "<i4".
const char* npy_descr(ElementType type);

enum class FileForm { raw, npy };

// A path whose name ends in ".npy" is numpy's file; any other is raw.
FileForm form_of(std::string_view path);

// The sizes of a product C = A x B: A is m x k, B k x n, C m x n.
struct Shape {
    std::int64_t m = 0;
    std::int64_t k = 0;
    std::int64_t n = 0;
};

// Every side of a matrix is at most this, as MPI counts take it.
constexpr std::int64_t largest_side = 2147483647;

// "3000 x 2000".
std::string sides_text(std::int64_t rows, std::int64_t columns);

// A matrix file as far as the kit knows it.
struct MatrixFile {
    std::string path;
    FileForm form = FileForm::raw;
    ElementType type = ElementType::int32;
    std::int64_t rows = 0;  // 0 while not known: a raw input before its shape is found
    std::int64_t columns = 0;
    std::int64_t data_offset = 0;  // bytes before the first entry
    std::int64_t bytes = 0;        // the size of the file

    // Bytes of the entries, rows x columns of the type.
    std::int64_t data_bytes() const;
};

// Why `path` cannot be an input matrix, or empty; fills in what its file
// says of itself. It must be a readable regular file; a .npy file must have a
// header of a two-dimensional C-ordered array of int8, uint8, int16 or
// little-endian int32 entries with data for all of them. `seen` receives
// what stat found the file to be, where given.
std::string describe_input(const std::string& path, MatrixFile& file, struct stat* seen = nullptr);

// The shape of A x B from what their files say and from `given` (--shape):
// each raw file's sides follow from its size and the other file, or from
// `given`; a raw file holds exactly its entries. Returns why the files make
// no product of that shape (one line, naming the file and the reason), or
// empty, with the sides of both files set.
std::string resolve_shape(MatrixFile& a, MatrixFile& b, const std::optional<Shape>& given, Shape& shape);

// A raw file's sides: `given`'s m rows and n columns, whose entries it must
// hold exactly, or without them the square that its size makes. Returns why
// it has none, or empty.
std::string raw_sides(MatrixFile& file, const std::optional<Shape>& given);

// Why `c` cannot be checked as the m x n product of int32 entries: its sides
// (a .npy file's) or its size (a raw file's) differ, or its entries are no
// int32. Empty when it can; c's sides are then set.
std::string product_file_problem(MatrixFile& c, std::int64_t m, std::int64_t n);

// The description of a C that a run writes at `path`: int32 entries, m x n,
// a .npy header where the name says so.
MatrixFile product_file(const std::string& path, std::int64_t m, std::int64_t n);

// The whole file of a product: its header, if any, and its entries.
std::string product_header(const MatrixFile& c);

// The count that `text` names, strictly: decimal digits only (a sign, blanks
// or anything after the digits are refused), from `lowest` to `highest`.
// Returns why not, naming `what` and the text as typed: "size x is not a
// number", "size 0 is outside 1 to 2147483647".
std::string parse_count(std::string_view text, const char* what, std::int64_t lowest, std::int64_t highest,
                        std::int64_t& value);

// "3000x2000x500", each side from 1 to largest_side, for --shape; with
// `sides` 2, "RxC", whose k is left 0. Returns why not, or empty.
std::string parse_shape(std::string_view text, int sides, Shape& shape);

}  // namespace kit
