/*
 * Works out what a matrix file holds, .npy or raw, and whether its sides fit the run.
 * describe_input comes first: it fills a MatrixFile completely from a .npy header, but for a raw
 * file finds only the size in bytes. The sides of a raw file come afterwards, from resolve_shape
 * for a pair of factors, raw_sides for one matrix or product_file_problem for a product, and are
 * checked against that size. Problems travel up as text, an empty string meaning none, and the
 * first one found ends the work.
 */
#include "matrix_form.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <limits>

#include "npy_header.hpp"
#include "problem.hpp"

namespace kit {
namespace {

// The longest .npy header the kit reads: numpy writes a few dozen bytes for
// a matrix, and a header of megabytes is no header of one.
constexpr std::int64_t longest_npy_header = 1 << 20;

constexpr std::int64_t largest_bytes = std::numeric_limits<std::int64_t>::max();

// rows x columns x bytes, or -1 where that does not fit 64 bits.
std::int64_t checked_bytes(std::int64_t rows, std::int64_t columns, std::size_t width) {
    // Two negative sides would multiply to a positive size, so they are refused before the
    // product. As no real size is negative, -1 is free to mean failure.
    if (rows < 0 || columns < 0) return -1;
    const auto product = static_cast<__int128>(rows) * columns * static_cast<__int128>(width);
    return product > largest_bytes ? -1 : static_cast<std::int64_t>(product);
}

// Written as Python writes a tuple, with the comma that a single side needs: (5,) but (2, 3).
std::string shape_tuple(const std::vector<std::int64_t>& shape) {
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + (shape.size() == 1 ? ",)" : ")");
}

// The entry type of a .npy descr, if the kit takes it: 1-byte types in any
// byte order, wider ones little-endian.
std::optional<ElementType> element_type_of(const std::string& descr) {
    // Three characters are the byte order, the kind and the width in bytes, as in "<i4".
    if (descr.size() != 3) return std::nullopt;
    const char order = descr[0];
    const std::string type = descr.substr(1);
    if (order != '|' && order != '<' && order != '>' && order != '=') return std::nullopt;
    if (type == "i1") return ElementType::int8;
    if (type == "u1") return ElementType::uint8;
    // The 1-byte types have returned by now, so byte order matters from here on. Only an explicit
    // '<' will do: "=i4" and "|i4" are refused along with ">i4".
    if (order != '<') return std::nullopt;
    if (type == "i2") return ElementType::int16;
    if (type == "i4") return ElementType::int32;
    return std::nullopt;
}

std::string descr_problem(const std::string& path, const std::string& descr) {
    // Big-endian entries of a width the kit takes get advice of their own, since a change of byte
    // order is enough: for ">i4" the message suggests '<i4'. Other types, such as "<f8", get the
    // list of what is taken.
    if (descr.size() == 3 && descr[0] == '>' && (descr.substr(1) == "i2" || descr.substr(1) == "i4")) {
        return path + ": holds big-endian entries (" + descr + "); save them little-endian, as a.astype('<" +
               descr.substr(1) + "')";
    }
    return path + ": holds entries of type '" + descr +
           "'; the kit takes int8 ('|i1'), uint8 ('|u1'), int16 ('<i2') and int32 ('<i4')";
}

// Reads the first `bytes` bytes of the file into `into`; false if it is shorter.
bool read_start(int fd, std::string& into, std::int64_t bytes) {
    // Sized for the whole request first and cut back to what arrived at the end, so that after a
    // false return `into` still holds the bytes that the file did have.
    into.resize(static_cast<std::size_t>(bytes));
    std::size_t got = 0;
    while (got < into.size()) {
        // pread may return less than was asked, so the loop goes on from `got`. It takes its own
        // offset and leaves the descriptor's position alone, so a second call starts at byte 0
        // again.
        const ssize_t read = pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(got));
        if (read < 0 && errno == EINTR) continue;
        // Zero is the end of the file and a negative value an error; both leave `got` short, which
        // the caller sees as false.
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
    }
    into.resize(got);
    return got == static_cast<std::size_t>(bytes);
}

// What a .npy file's header says, checked against what the kit takes.
std::string describe_npy(const std::string& path, int fd, MatrixFile& file) {
    std::string start;
    // The result is not needed: for a file shorter than the prelude, `start` holds only the bytes
    // that exist, and npy_header_length is given those.
    read_start(fd, start, npy_prelude_bytes);
    std::int64_t length = 0;
    if (std::string problem = npy_header_length(start, length); !problem.empty()) return path + ": " + problem;
    // Tested before the next read, which allocates `length` bytes on the word of the file alone.
    if (length > longest_npy_header) return path + ": its .npy header is longer than 1 MiB";
    std::string bytes;
    // Reads from byte 0 again, so `bytes` holds the prelude and the header together.
    if (!read_start(fd, bytes, length)) return path + ": its .npy header ends early";
    NpyHeader header;
    if (std::string problem = parse_npy_header(bytes, header); !problem.empty()) return path + ": " + problem;
    const std::optional<ElementType> type = element_type_of(header.descr);
    if (!type) return descr_problem(path, header.descr);
    if (header.shape.size() != 2) {
        return path + ": holds an array of shape " + shape_tuple(header.shape) +
               ", not a matrix; save it two-dimensional, as a.reshape(1, -1) or a.reshape(-1, 1)";
    }
    if (header.fortran_order) {
        return path + ": is stored in Fortran order; save it in C order, as numpy.ascontiguousarray(a)";
    }
    for (const std::int64_t side : header.shape) {
        if (side < 1 || side > largest_side) {
            return path + ": holds an array of shape " + shape_tuple(header.shape) + "; each side must be from 1 to " +
                   std::to_string(largest_side);
        }
    }
    // data_bytes computes from type, rows and columns, so these must be set before it is called.
    file.type = *type;
    file.rows = header.shape[0];
    file.columns = header.shape[1];
    file.data_offset = header.data_offset;
    const std::int64_t needed = file.data_bytes();
    // Data beyond what the shape needs are accepted here, unlike in a raw file, whose size must
    // match exactly. A 2 x 3 matrix of int16 needs 12 bytes after data_offset.
    if (needed < 0 || file.bytes - file.data_offset < needed) {
        return path + ": its data end after " + std::to_string(file.bytes - file.data_offset) + " of the " +
               (needed < 0 ? std::string("more than 2^63") : std::to_string(needed)) + " bytes that its shape " +
               shape_tuple(header.shape) + " needs";
    }
    return {};
}

// The order of a raw file of square int32 matrix, or 0 when its size is none.
std::int64_t square_order(std::int64_t bytes) {
    if (bytes <= 0 || bytes % 4 != 0) return 0;
    const std::int64_t entries = bytes / 4;
    // A double holds 53 bits of the entry count, so for large files the root can come out slightly
    // off; the two loops move it to the exact integer root. 36 bytes are 9 entries and give order
    // 3, while 40 bytes are 10 entries, whose root 3 fails the test 3 * 3 == 10 and gives 0.
    auto order = static_cast<std::int64_t>(std::sqrt(static_cast<double>(entries)));
    while (order * order > entries) --order;
    while ((order + 1) * (order + 1) <= entries) ++order;
    return order * order == entries && order <= largest_side ? order : 0;
}

// `form` is the shape option's form in the program at hand: MxKxN for a
// product's three files, RxC for one matrix.
std::string ask_for_shape(const std::string& problem, const char* form = "MxKxN") {
    return problem + "; give the shape with --shape=" + form;
}

// A raw file's sides from the given ones: it must hold exactly their entries.
std::string set_raw_sides(MatrixFile& file, std::int64_t rows, std::int64_t columns) {
    file.rows = rows;
    file.columns = columns;
    // A size that does not fit comes back as -1, which no file size equals, so it ends in the same
    // message as any other mismatch. The sides stay set even then.
    const std::int64_t needed = file.data_bytes();
    if (needed != file.bytes) {
        return file.path + ": holds " + std::to_string(file.bytes) + " bytes, not the " +
               (needed < 0 ? std::string("more than 2^63") : std::to_string(needed)) + " of a " +
               sides_text(rows, columns) + " matrix of int32 entries";
    }
    return {};
}

// A raw file whose one side is known from the other file: the other side
// follows from its size, if it divides evenly.
std::string raw_sides_beside(MatrixFile& file, std::int64_t known, bool known_is_rows, const std::string& from) {
    // `known` comes from a checked .npy header and is at least 1, so the division is defined.
    // `line` is the bytes of one row or one column, whichever has `known` entries: beside an `a`
    // of 5 columns, a raw `b` of 60 bytes has lines of 20 bytes and becomes 5 x 3.
    const std::int64_t line = 4 * known;
    if (file.bytes == 0 || file.bytes % line != 0 || file.bytes / line > largest_side) {
        const std::string count = std::to_string(known);
        return ask_for_shape(file.path + ": its " + std::to_string(file.bytes) + " bytes are not " +
                             (known_is_rows ? count + " rows of whole int32 entries (as the " + count +
                                                  " columns of " + from + " need)"
                                            : "whole rows of " + count + " int32 entries (as the " + count +
                                                  " rows of " + from + " need)"));
    }
    const std::int64_t other = file.bytes / line;
    file.rows = known_is_rows ? known : other;
    file.columns = known_is_rows ? other : known;
    return {};
}

// Without a shape or a second file to go by, a raw file is taken as square, the one case in which
// its size alone settles both sides.
std::string raw_square_sides(MatrixFile& file, const char* shape_form = "MxKxN") {
    const std::int64_t order = square_order(file.bytes);
    if (order == 0) {
        return ask_for_shape(file.path + ": its " + std::to_string(file.bytes) +
                             " bytes are no square matrix of int32 entries", shape_form);
    }
    file.rows = file.columns = order;
    return {};
}

// A raw file takes its sides from the given shape, subject to its size; a .npy file has sides from
// its header already, and the shape may only confirm them.
std::string given_shape_problem(MatrixFile& file, std::int64_t rows, std::int64_t columns) {
    if (file.form == FileForm::raw) return set_raw_sides(file, rows, columns);
    if (file.rows != rows || file.columns != columns) {
        return file.path + ": holds a " + sides_text(file.rows, file.columns) + " matrix, not the " +
               sides_text(rows, columns) + " of --shape";
    }
    return {};
}

}  // namespace

// int32 leaves the switch for the return below it, which also gives the function a value on every
// path.
std::size_t element_bytes(ElementType type) {
    switch (type) {
        case ElementType::int8:
        case ElementType::uint8:
            return 1;
        case ElementType::int16:
        case ElementType::uint16:
            return 2;
        case ElementType::int32:
            break;
    }
    return 4;
}

const char* element_type_name(ElementType type) {
    switch (type) {
        case ElementType::int8:
            return "int8";
        case ElementType::uint8:
            return "uint8";
        case ElementType::int16:
            return "int16";
        case ElementType::uint16:
            return "uint16";
        case ElementType::int32:
            break;
    }
    return "int32";
}

// The 1-byte types carry '|', as byte order means nothing for them. element_type_of takes these
// strings back, except "<u2", which it refuses.
const char* npy_descr(ElementType type) {
    switch (type) {
        case ElementType::int8:
            return "|i1";
        case ElementType::uint8:
            return "|u1";
        case ElementType::int16:
            return "<i2";
        case ElementType::uint16:
            return "<u2";
        case ElementType::int32:
            break;
    }
    return "<i4";
}

// The name alone decides, and case counts: "A.NPY" is treated as raw.
FileForm form_of(std::string_view path) { return path.ends_with(".npy") ? FileForm::npy : FileForm::raw; }

std::string sides_text(std::int64_t rows, std::int64_t columns) {
    return std::to_string(rows) + " x " + std::to_string(columns);
}

// Passes on the -1 of checked_bytes for a size that does not fit, so callers must test for it
// before they use the result as a length.
std::int64_t MatrixFile::data_bytes() const { return checked_bytes(rows, columns, element_bytes(type)); }

std::string describe_input(const std::string& path, MatrixFile& file, struct stat* seen) {
    // Clears whatever an earlier call left in `file`. `path` must therefore not refer to
    // file.path, which is emptied here before it is assigned.
    file = {};
    file.path = path;
    file.form = form_of(path);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return system_problem(path);
    if (seen != nullptr) *seen = info;
    if (!S_ISREG(info.st_mode)) return path + ": not a regular file";
    // Must be set before describe_npy runs, which measures the data against it.
    file.bytes = info.st_size;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return system_problem(path);
    const std::string problem = file.form == FileForm::npy ? describe_npy(path, fd, file) : std::string();
    close(fd);
    return problem;
}

// `a` is m x k and `b` is k x n, both already through describe_input. A given shape comes first;
// otherwise a raw file takes the inner size from a .npy partner, and two raw files must both be
// square and of one order. Two .npy files need no branch, as their headers have said it all.
std::string resolve_shape(MatrixFile& a, MatrixFile& b, const std::optional<Shape>& given, Shape& shape) {
    std::string problem;
    if (given) {
        problem = given_shape_problem(a, given->m, given->k);
        if (problem.empty()) problem = given_shape_problem(b, given->k, given->n);
    } else if (a.form == FileForm::npy && b.form == FileForm::raw) {
        problem = raw_sides_beside(b, a.columns, true, a.path);
    } else if (a.form == FileForm::raw && b.form == FileForm::npy) {
        problem = raw_sides_beside(a, b.rows, false, b.path);
    } else if (a.form == FileForm::raw && b.form == FileForm::raw) {
        problem = raw_square_sides(a);
        if (problem.empty()) problem = raw_square_sides(b);
        if (problem.empty() && a.rows != b.rows) {
            problem = ask_for_shape(a.path + " is of order " + std::to_string(a.rows) + " and " + b.path +
                                    " of order " + std::to_string(b.rows));
        }
    }
    // The branches above leave the inner sizes equal whenever they succeed, so only two .npy files
    // can fail here.
    if (problem.empty() && a.columns != b.rows) {
        problem = "the inner sizes differ: " + a.path + " is " + sides_text(a.rows, a.columns) + " and " + b.path +
                  " is " + sides_text(b.rows, b.columns);
    }
    // `shape` is written on success only; after a problem it keeps its old value.
    if (problem.empty()) shape = {a.rows, a.columns, b.columns};
    return problem;
}

// Only m and n of the given shape count here; parse_shape leaves k at 0 when it reads two sides.
std::string raw_sides(MatrixFile& file, const std::optional<Shape>& given) {
    return given ? set_raw_sides(file, given->m, given->n) : raw_square_sides(file, "RxC");
}

// For a product file that exists and has been through describe_input. A raw one has no type to
// compare, so its size has to match m x n int32 entries exactly.
std::string product_file_problem(MatrixFile& c, std::int64_t m, std::int64_t n) {
    if (c.form == FileForm::raw) return set_raw_sides(c, m, n);
    if (c.type != ElementType::int32) {
        return c.path + ": holds " + element_type_name(c.type) + " entries, and a product has int32 entries";
    }
    if (c.rows != m || c.columns != n) {
        return c.path + ": holds a " + sides_text(c.rows, c.columns) + " matrix, not the " + sides_text(m, n) +
               " of the product";
    }
    return {};
}

// Describes the product file from its sides alone, without touching the disk. The order matters:
// product_header reads the form and the sides, and `bytes` needs data_offset.
MatrixFile product_file(const std::string& path, std::int64_t m, std::int64_t n) {
    MatrixFile c;
    c.path = path;
    c.form = form_of(path);
    c.rows = m;
    c.columns = n;
    c.data_offset = static_cast<std::int64_t>(product_header(c).size());
    c.bytes = c.data_offset + c.data_bytes();
    return c;
}

// Empty for a raw file, which makes its data_offset 0 in product_file.
std::string product_header(const MatrixFile& c) {
    return c.form == FileForm::npy ? npy_header_text(npy_descr(ElementType::int32), c.rows, c.columns) : "";
}

std::string parse_count(std::string_view text, const char* what, std::int64_t lowest, std::int64_t highest,
                        std::int64_t& value) {
    const std::string named = std::string(what) + " " + std::string(text);
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) at = 1;
    // Catches an empty text as well as a lone sign.
    if (at == text.size()) return named + " is not a number";
    // Only noted at first, so that the remaining characters are still checked: a long run of
    // digits with a letter at its end is reported as not a number, not as out of range.
    bool too_large = false;
    std::int64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) return named + " is not a number";
        const int digit = text[at] - '0';
        // Asks whether magnitude * 10 + digit would pass the maximum, without computing it. With
        // magnitude 922337203685477580 the digit 7 still fits and gives 2^63 - 1, but for 8 the
        // bound drops to 922337203685477579 and the number is too large.
        if (magnitude > (std::numeric_limits<std::int64_t>::max() - digit) / 10) too_large = true;
        else magnitude = magnitude * 10 + digit;
    }
    const std::string bounds = " is outside " + std::to_string(lowest) + " to " + std::to_string(highest);
    if (too_large) return named + bounds;
    // The magnitude is at most 2^63 - 1, so negating it cannot overflow. `value` is written even
    // when the range test that follows refuses it.
    value = negative ? -magnitude : magnitude;
    if (value < lowest || value > highest) return named + bounds;
    return {};
}

std::string parse_shape(std::string_view text, int sides, Shape& shape) {
    std::int64_t values[3] = {};
    std::size_t start = 0;
    for (int i = 0; i < sides; ++i) {
        const std::size_t x = text.find('x', start);
        const bool last = i == sides - 1;
        // Each side but the last must have an 'x' after it, and the last must have none. With
        // three sides, "30x20" fails at the second for want of an 'x', and "3x2x5x7" at the third
        // for having one.
        if (last != (x == std::string_view::npos)) {
            return "shape " + std::string(text) + " is not " +
                   (sides == 3 ? "MxKxN (as 3000x2000x500)" : "RxC (as 3000x2000)");
        }
        const std::string_view part = text.substr(start, last ? std::string_view::npos : x - start);
        if (std::string problem = parse_count(part, "side", 1, largest_side, values[i]); !problem.empty()) {
            return "shape " + std::string(text) + ": " + problem;
        }
        // After the last side `x` is npos and this wraps to 0, but the loop ends there and `start`
        // is not used again.
        start = x + 1;
    }
    // Two sides go into m and n with k at 0, which is where raw_sides looks for them: "3000x2000"
    // becomes m = 3000, n = 2000.
    shape = sides == 3 ? Shape{values[0], values[1], values[2]} : Shape{values[0], 0, values[1]};
    return {};
}

}  // namespace kit
