// numpy's .npy header as the kit reads and writes it, the shapes that files
// of both forms give a product, and the strict reading of counts.
#include "matrix_form.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "npy_header.hpp"
#include "temp_directory.hpp"

namespace {

// A header of numpy's format around `text`, of the version given, with the
// length field numpy would write; `pad` blanks before the final line break.
std::string npy_bytes(const std::string& text, int major = 1, std::size_t pad = 0) {
    // The blanks and the line break belong to the dictionary's text, so the length field below
    // counts them too.
    std::string dict = text + std::string(pad, ' ') + "\n";
    // The size 6 is the magic string without its closing zero. The additions run from left to
    // right, so both version bytes are appended to a string as characters; the minor version is 0.
    std::string bytes = std::string("\x93NUMPY", 6) + static_cast<char>(major) + '\0';
    const std::size_t length = dict.size();
    // The length is stored low byte first: 300 is 0x012C and gives 2C 01. Version 1 has these two
    // bytes alone, so its text must stay below 65536 bytes; later versions have four.
    bytes += static_cast<char>(length & 0xff);
    bytes += static_cast<char>((length >> 8) & 0xff);
    if (major > 1) {
        bytes += static_cast<char>((length >> 16) & 0xff);
        bytes += static_cast<char>(length >> 24);
    }
    return bytes + dict;
}

struct HeaderCase {
    const char* text;
    int major;
    const char* descr;
    bool fortran;
    std::vector<std::int64_t> shape;
};

TEST(NpyHeader, ReadsWhatNumpyAndOthersWrite) {
    // The rows vary what a reader might wrongly take as fixed: the order of the keys, the quotes,
    // blanks, a last comma, the L that Python 2 put after long integers, and shapes of no, one or
    // two sides. Types and orders that the kit does not multiply still parse here; describe_input
    // refuses them later.
    const HeaderCase cases[] = {
        {"{'descr': '<i4', 'fortran_order': False, 'shape': (3, 4), }", 1, "<i4", false, {3, 4}},
        {"{'descr': '|i1', 'fortran_order': False, 'shape': (1, 1), }", 2, "|i1", false, {1, 1}},
        {"{'descr': '<i2', 'fortran_order': True, 'shape': (5,), }", 3, "<i2", true, {5}},
        {"{'shape': (7, 2), 'fortran_order': False, 'descr': '<i4'}", 1, "<i4", false, {7, 2}},
        {"{ \"descr\" : \"|u1\" , \"fortran_order\" : False , \"shape\" : ( 2 , 3 , ) , }", 1, "|u1", false, {2, 3}},
        {"{'descr': '<i4', 'fortran_order': False, 'shape': (3L, 4L)}", 1, "<i4", false, {3, 4}},
        {"{'descr': '<f8', 'fortran_order': False, 'shape': ()}", 1, "<f8", false, {}},
    };
    for (const HeaderCase& c : cases) {
        // Pads of 0 and 1 cannot both end the header on a multiple of 64, so the reader must take
        // the start of the data from the length field and not from an alignment.
        for (const std::size_t pad : {0, 1, 63}) {
            const std::string bytes = npy_bytes(c.text, c.major, pad) + "entries";
            kit::NpyHeader header;
            ASSERT_EQ(kit::parse_npy_header(bytes, header), "") << c.text;
            EXPECT_EQ(header.major, c.major);
            EXPECT_EQ(header.descr, c.descr);
            EXPECT_EQ(header.fortran_order, c.fortran);
            EXPECT_EQ(header.shape, c.shape) << c.text;
            // In version 1 the data start at 10 plus the length, in versions 2 and 3 at 12 plus
            // it. Finding exactly "entries" there shows that the offset is neither short nor long
            // by a byte.
            EXPECT_EQ(bytes.substr(static_cast<std::size_t>(header.data_offset)), "entries") << c.text;
        }
    }
}

TEST(NpyHeader, RefusesWhatDoesNotParse) {
    const char* const texts[] = {
        "{'descr': '<i4', 'fortran_order': False}",                          // no shape
        "{'descr': '<i4', 'fortran_order': False, 'shape': (3)}",            // a number, not a tuple
        "{'descr': '<i4', 'fortran_order': 0, 'shape': (3, 4)}",             // no boolean
        "{'descr': '<i4', 'fortran_order': False, 'shape': (3, -4)}",        // a negative side
        "{'descr': '<i4', 'fortran_order': False, 'shape': (3, 4), 'x': 1}", // a key numpy never writes
        "{'descr': '<i4', 'descr': '<i2', 'fortran_order': False, 'shape': (3, 4)}",
        "{'descr': '<i4', 'fortran_order': False, 'shape': (3, 4)} trailing",
        "{'descr': '<i4', 'fortran_order': Falsey, 'shape': (3, 4)}",
        "{'descr': '<i4' 'fortran_order': False, 'shape': (3, 4)}",
        "{'descr': [('a', '<i4')], 'fortran_order': False, 'shape': (3,)}",  // a structured type
        "{'descr': '<i4', 'fortran_order': False, 'shape': (3, 4)",
    };
    // npy_bytes gives each text a correct magic string, version and length, so the refusal can
    // come from the text alone.
    for (const char* text : texts) {
        kit::NpyHeader header;
        EXPECT_EQ(kit::parse_npy_header(npy_bytes(text), header), "its .npy header does not parse") << text;
    }
}

TEST(NpyHeader, RefusesWhatIsNoNpyFile) {
    kit::NpyHeader header;
    EXPECT_EQ(kit::parse_npy_header("\x01\x02\x03", header), "not a numpy .npy file (no \\x93NUMPY at its start)");
    std::string wrong_version = npy_bytes("{}");
    // Byte 6 is the major version, right after the six bytes of the magic string. The dictionary
    // {} would not parse either, so the expected line also shows that the version is checked
    // first.
    wrong_version[6] = 4;
    EXPECT_EQ(kit::parse_npy_header(wrong_version, header),
              "a .npy file of version 4.0, which the kit does not read (1.0, 2.0 and 3.0)");
    const std::string whole = npy_bytes("{'descr': '<i4', 'fortran_order': False, 'shape': (3, 4)}");
    // The length field still promises the whole text, five bytes more than are left.
    EXPECT_EQ(kit::parse_npy_header(whole.substr(0, whole.size() - 5), header), "its .npy header ends early");
}

TEST(NpyHeader, WritesAHeaderThatItReadsBackAlignedTo64) {
    // The sides have 1, 5 and 10 digits, so the padding has to make up for texts of different
    // lengths.
    for (const std::int64_t rows : {1LL, 70000LL, 2147483647LL}) {
        const std::string text = kit::npy_header_text("<i4", rows, 31000);
        EXPECT_EQ(text.size() % 64, 0u);
        EXPECT_EQ(text.back(), '\n');
        kit::NpyHeader header;
        ASSERT_EQ(kit::parse_npy_header(text, header), "");
        EXPECT_EQ(header.descr, "<i4");
        EXPECT_FALSE(header.fortran_order);
        EXPECT_EQ(header.shape, (std::vector<std::int64_t>{rows, 31000}));
        // The text is the header alone, so the data would begin exactly where it ends.
        EXPECT_EQ(header.data_offset, static_cast<std::int64_t>(text.size()));
    }
}

// Writes small matrix files into the test's directory and runs the kit's reading of them. The
// entries are all zero bytes, as forms, sizes and shapes are checked here and not values.
class MatrixForms : public TempDirectoryTest {
protected:
    // A raw file of `ints` int32 entries.
    std::string raw(const std::string& name, std::size_t ints) {
        write_text(path(name), std::string(4 * ints, '\0'));
        return path(name);
    }
    // A .npy file of `descr` and a 2-D shape, with `entries` bytes of data.
    std::string npy(const std::string& name, const std::string& descr, std::int64_t rows, std::int64_t columns,
                    std::size_t entries) {
        write_text(path(name), kit::npy_header_text(descr, rows, columns) + std::string(entries, '\0'));
        return path(name);
    }
    // The shape of A x B, or the problem with the directory's path left out.
    std::string shape_of(const std::string& a_path, const std::string& b_path, std::optional<kit::Shape> given,
                         kit::Shape& shape) {
        kit::MatrixFile a, b;
        // The steps stop at the first problem, so A's comes before B's, and the shapes are
        // resolved only when both files could be described.
        std::string problem = kit::describe_input(a_path, a);
        if (problem.empty()) problem = kit::describe_input(b_path, b);
        if (problem.empty()) problem = kit::resolve_shape(a, b, given, shape);
        // A line may name both files, so the search goes on until no path is left. Each round
        // shortens the text, so it ends. What remains are the bare names that the tables below
        // expect.
        for (std::size_t at; (at = problem.find(directory_ + "/")) != std::string::npos;) {
            problem.erase(at, directory_.size() + 1);
        }
        return problem;
    }
};

TEST_F(MatrixForms, ShapesComeFromHeadersSizesAndTheGivenShape) {
    struct Case {
        std::string a, b;
        std::optional<kit::Shape> given;
        std::int64_t m, k, n;
    };
    // All files are written while this table is built, before the first row is checked, so two
    // rows must not share a name. A raw file has no shape of its own: 9 entries alone are taken as
    // 3 x 3, while beside a .npy file the inner size is known. The 12 entries of "tall" over the 3
    // rows of wide.npy give m = 4.
    const Case cases[] = {
        {raw("sq_a", 9), raw("sq_b", 9), std::nullopt, 3, 3, 3},
        {npy("a.npy", "<i4", 3, 2, 24), npy("b.npy", "|i1", 2, 5, 10), std::nullopt, 3, 2, 5},
        {npy("row.npy", "<i2", 1, 4, 8), raw("col", 4), std::nullopt, 1, 4, 1},
        {raw("tall", 12), npy("wide.npy", "|u1", 3, 7, 21), std::nullopt, 4, 3, 7},
        {raw("r_a", 6), raw("r_b", 8), kit::Shape{3, 2, 4}, 3, 2, 4},
        {npy("g_a.npy", "<i4", 2, 3, 24), raw("g_b", 3), kit::Shape{2, 3, 1}, 2, 3, 1},
    };
    for (const Case& c : cases) {
        kit::Shape shape;
        ASSERT_EQ(shape_of(c.a, c.b, c.given, shape), "") << c.a << " " << c.b;
        EXPECT_EQ(shape.m, c.m);
        EXPECT_EQ(shape.k, c.k);
        EXPECT_EQ(shape.n, c.n);
    }
}

TEST_F(MatrixForms, FilesThatMakeNoProductAreRefusedByName) {
    struct Case {
        std::string a, b;
        std::optional<kit::Shape> given;
        std::string problem;
    };
    // The sizes are chosen to miss narrowly. "ten" has 40 bytes, 10 entries, and 10 is no square;
    // "five" has 5 entries, which do not divide into the 2 rows that c.npy's columns ask for;
    // "six_b" has 6 entries where a 3 x 3 matrix needs 9. An empty file is refused as well,
    // although 0 is a square. As above, the names must differ from row to row.
    const Case cases[] = {
        {npy("a.npy", "<i4", 3, 2, 24), npy("b.npy", "<i4", 3, 5, 60), std::nullopt,
         "the inner sizes differ: a.npy is 3 x 2 and b.npy is 3 x 5"},
        {raw("nine", 9), raw("ten", 10), std::nullopt,
         "ten: its 40 bytes are no square matrix of int32 entries; give the shape with --shape=MxKxN"},
        {raw("four", 4), raw("nine2", 9), std::nullopt,
         "four is of order 2 and nine2 of order 3; give the shape with --shape=MxKxN"},
        {npy("c.npy", "<i4", 3, 2, 24), raw("five", 5), std::nullopt,
         "five: its 20 bytes are not 2 rows of whole int32 entries (as the 2 columns of c.npy need); give the "
         "shape with --shape=MxKxN"},
        {raw("six", 6), raw("six_b", 6), kit::Shape{2, 3, 3},
         "six_b: holds 24 bytes, not the 36 of a 3 x 3 matrix of int32 entries"},
        {npy("d.npy", "<i4", 2, 3, 24), raw("three", 3), kit::Shape{3, 2, 1},
         "d.npy: holds a 2 x 3 matrix, not the 3 x 2 of --shape"},
        {npy("f.npy", "<f8", 2, 2, 32), raw("four2", 4), std::nullopt,
         "f.npy: holds entries of type '<f8'; the kit takes int8 ('|i1'), uint8 ('|u1'), int16 ('<i2') and int32 "
         "('<i4')"},
        {npy("i8.npy", "<i8", 2, 2, 32), raw("four3", 4), std::nullopt,
         "i8.npy: holds entries of type '<i8'; the kit takes int8 ('|i1'), uint8 ('|u1'), int16 ('<i2') and "
         "int32 ('<i4')"},
        {npy("u2.npy", "<u2", 2, 2, 8), raw("four4", 4), std::nullopt,
         "u2.npy: holds entries of type '<u2'; the kit takes int8 ('|i1'), uint8 ('|u1'), int16 ('<i2') and "
         "int32 ('<i4')"},
        {npy("big.npy", ">i4", 2, 2, 16), raw("four5", 4), std::nullopt,
         "big.npy: holds big-endian entries (>i4); save them little-endian, as a.astype('<i4')"},
        {npy("short.npy", "<i4", 2, 2, 15), raw("four6", 4), std::nullopt,
         "short.npy: its data end after 15 of the 16 bytes that its shape (2, 2) needs"},
        {raw("empty", 0), raw("four7", 4), std::nullopt,
         "empty: its 0 bytes are no square matrix of int32 entries; give the shape with --shape=MxKxN"},
    };
    for (const Case& c : cases) {
        kit::Shape shape;
        EXPECT_EQ(shape_of(c.a, c.b, c.given, shape), c.problem);
    }
}

TEST_F(MatrixForms, ArraysThatAreNoCOrderedMatricesAreRefused) {
    // These headers are put together by hand because npy_header_text takes two sides and no order.
    // The data have the right size, 5 * 4 = 20 and 2 * 2 * 4 = 16 bytes, so only the shape or the
    // order can be the cause.
    write_text(path("vector.npy"), npy_bytes("{'descr': '<i4', 'fortran_order': False, 'shape': (5,), }", 1, 10) +
                                       std::string(20, '\0'));
    write_text(path("fortran.npy"), npy_bytes("{'descr': '<i4', 'fortran_order': True, 'shape': (2, 2), }", 1, 10) +
                                        std::string(16, '\0'));
    // No data follow, and a 0 x 2 array needs none, so the file is refused for its side of 0 and
    // not for its length.
    write_text(path("zero.npy"), npy_bytes("{'descr': '<i4', 'fortran_order': False, 'shape': (0, 2), }", 1, 10));
    kit::MatrixFile file;
    EXPECT_EQ(kit::describe_input(path("vector.npy"), file),
              path("vector.npy") + ": holds an array of shape (5,), not a matrix; save it two-dimensional, as "
                                   "a.reshape(1, -1) or a.reshape(-1, 1)");
    EXPECT_EQ(kit::describe_input(path("fortran.npy"), file),
              path("fortran.npy") + ": is stored in Fortran order; save it in C order, as numpy.ascontiguousarray(a)");
    EXPECT_EQ(kit::describe_input(path("zero.npy"), file),
              path("zero.npy") + ": holds an array of shape (0, 2); each side must be from 1 to 2147483647");
}

TEST_F(MatrixForms, AProductFileMustHoldInt32EntriesOfItsShape) {
    // The one description is filled again by each describe_input below, so the checks after a call
    // are about the file named last.
    kit::MatrixFile c;
    ASSERT_EQ(kit::describe_input(npy("c.npy", "<i4", 2, 3, 24), c), "");
    EXPECT_EQ(kit::product_file_problem(c, 2, 3), "");
    EXPECT_EQ(kit::product_file_problem(c, 3, 2), c.path + ": holds a 2 x 3 matrix, not the 3 x 2 of the product");
    ASSERT_EQ(kit::describe_input(npy("c8.npy", "|i1", 2, 3, 6), c), "");
    EXPECT_EQ(kit::product_file_problem(c, 2, 3), c.path + ": holds int8 entries, and a product has int32 entries");
    // A raw file states neither type nor shape, so its size has to decide: 6 entries are 24 bytes,
    // which fits 2 x 3, while 2 x 4 needs 32.
    ASSERT_EQ(kit::describe_input(raw("craw", 6), c), "");
    EXPECT_EQ(kit::product_file_problem(c, 2, 3), "");
    EXPECT_EQ(kit::product_file_problem(c, 2, 4), c.path + ": holds 24 bytes, not the 32 of a 2 x 4 matrix of int32 "
                                                           "entries");
    // This describes a product yet to be written, so its 8.68 GB need not exist for the test.
    const kit::MatrixFile written = kit::product_file("C.npy", 70000, 31000);
    EXPECT_EQ(written.data_offset, 128);
    // 4LL makes the multiplication 64 bits wide; 4 * 70000 * 31000 = 8680000000 would overflow an
    // int. The 128 bytes before the data are two blocks of 64.
    EXPECT_EQ(written.bytes, 128 + 4LL * 70000 * 31000);
    // A name without .npy gives a raw file with no header: 3 * 2 * 4 = 24 bytes.
    EXPECT_EQ(kit::product_file("C.bin", 3, 2).bytes, 24);
}

TEST(Counts, AreReadStrictlyAndNamedAsTyped) {
    struct Case {
        const char* text;
        const char* problem;
        std::int64_t value;
    };
    // The whole text must be a number: a blank before it or a letter after it is refused. Leading
    // zeros do not mean octal, so "007" is 7. A number too long for 64 bits is still reported as
    // out of range and not as no number. Each line quotes the text as typed, which is why " 7"
    // gives two blanks in a row.
    const Case cases[] = {
        {"2000", "", 2000},
        {"007", "", 7},
        {"2147483647", "", 2147483647},
        {"0", "size 0 is outside 1 to 2147483647", 0},
        {"-7", "size -7 is outside 1 to 2147483647", 0},
        {"2147483648", "size 2147483648 is outside 1 to 2147483647", 0},
        {"99999999999999999999999", "size 99999999999999999999999 is outside 1 to 2147483647", 0},
        {"x", "size x is not a number", 0},
        {"7x", "size 7x is not a number", 0},
        {" 7", "size  7 is not a number", 0},
        {"", "size  is not a number", 0},
        {"-", "size - is not a number", 0},
    };
    for (const Case& c : cases) {
        std::int64_t value = 0;
        EXPECT_EQ(kit::parse_count(c.text, "size", 1, kit::largest_side, value), c.problem) << c.text;
        // The value is compared only after a success; the 0 in the refused rows is not an expected
        // result.
        if (*c.problem == '\0') {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(Counts, ShapesAreThreeOrTwoSides) {
    kit::Shape shape;
    ASSERT_EQ(kit::parse_shape("3000x2000x500", 3, shape), "");
    EXPECT_EQ(shape.m, 3000);
    EXPECT_EQ(shape.k, 2000);
    EXPECT_EQ(shape.n, 500);
    // With two sides the second goes to n, not k, since RxC gives the rows and columns of one
    // matrix.
    ASSERT_EQ(kit::parse_shape("7x9", 2, shape), "");
    EXPECT_EQ(shape.m, 7);
    EXPECT_EQ(shape.n, 9);
    // A wrong count of sides gets a line about the form as a whole, while a bad side among the
    // right number is quoted by itself. In 3xyx5 the text splits at each x, which leaves y as the
    // second side.
    EXPECT_EQ(kit::parse_shape("3x4", 3, shape), "shape 3x4 is not MxKxN (as 3000x2000x500)");
    EXPECT_EQ(kit::parse_shape("3x4x5x6", 3, shape), "shape 3x4x5x6 is not MxKxN (as 3000x2000x500)");
    EXPECT_EQ(kit::parse_shape("3x0x5", 3, shape), "shape 3x0x5: side 0 is outside 1 to 2147483647");
    EXPECT_EQ(kit::parse_shape("3xyx5", 3, shape), "shape 3xyx5: side y is not a number");
    EXPECT_EQ(kit::parse_shape("3x4x5", 2, shape), "shape 3x4x5 is not RxC (as 3000x2000)");
}

}  // namespace
