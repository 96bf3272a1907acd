// matconv: a matrix file in another of the kit's forms: the text matrix
// (a name ending in .txt, as textfill writes it), numpy's .npy file (a name
// ending in .npy) and the raw form (any other name: little-endian int32, row
// by row, no header, as rawfill writes it), in every direction.
//
//   matconv [--shape=RxC] [--dtype=int8|int16|int32] IN OUT
//   matconv --help | --version
//
// The shape comes from a .npy file's header, from the text's lines, from
// --shape, or for a raw IN from its size when it is square. OUT holds int32
// entries unless --dtype names another type for a .npy OUT; an entry that
// does not fit OUT's type stops the conversion. OUT appears whole or not at
// all: it is written under a scratch name beside it and renamed once complete.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "matrix_file.hpp"
#include "matrix_form.hpp"
#include "matrix_rows.hpp"
#include "npy_header.hpp"
#include "problem.hpp"
#include "program_options.hpp"
#include "replacement_file.hpp"
#include "text_matrix.hpp"

namespace {

constexpr const char* program = "matconv";

const kit::ProgramText matconv_text{
    program,
    "usage: matconv [--shape=RxC] [--dtype=int8|int16|int32] IN OUT\n"
    "       matconv --help | --version\n",
    "Writes the matrix of IN into OUT in the form that OUT's name gives: a name\n"
    "ending in .txt is the kit's text matrix (as textfill writes it), one ending\n"
    "in .npy numpy's file, any other the kit's raw form (little-endian int32,\n"
    "row by row, no header, as rawfill writes it). IN's shape comes from its\n"
    ".npy header, its lines, --shape, or for a raw IN its size when square.\n"
    "A .npy OUT holds int32 entries unless --dtype names int8 or int16; an\n"
    "entry that does not fit is refused. OUT is replaced only when complete.\n"
    "\n"
    "Exit status: 0 when OUT is written, 1 when it could not be, 2 for a\n"
    "command line that cannot be run.\n"};

enum class Form { raw, npy, text };

Form form_of(const std::string& path) {
    if (path.ends_with(".txt")) return Form::text;
    return kit::form_of(path) == kit::FileForm::npy ? Form::npy : Form::raw;
}

struct Conversion {
    std::string in;
    std::string out;
    std::optional<kit::Shape> shape;  // rows in m, columns in n
    kit::ElementType type = kit::ElementType::int32;
};

std::string command_problem(const kit::CommandLine& line, Conversion& conversion) {
    if (line.operands.size() != 2) {
        const std::size_t count = line.operands.size();
        return "give IN and OUT, not " + std::to_string(count) + (count == 1 ? " argument" : " arguments");
    }
    conversion.in = line.operands[0];
    conversion.out = line.operands[1];
    if (line.has("--shape")) {
        kit::Shape shape;
        if (std::string problem = kit::parse_shape(line.value_of("--shape", ""), 2, shape); !problem.empty()) {
            return problem;
        }
        conversion.shape = shape;
    }
    const std::string dtype = line.value_of("--dtype", "int32");
    if (dtype == "int8") conversion.type = kit::ElementType::int8;
    else if (dtype == "int16") conversion.type = kit::ElementType::int16;
    else if (dtype != "int32") return "unknown --dtype " + dtype + " (int8, int16 or int32)";
    if (conversion.type != kit::ElementType::int32 && form_of(conversion.out) != Form::npy) {
        return "--dtype=" + dtype + " goes with a .npy OUT; a raw or text OUT holds int32 entries";
    }
    return {};
}

// Rows of IN, whatever its form, as 64-bit entries.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual bool next(std::vector<std::int64_t>& row) = 0;
    virtual std::string problem() const = 0;
};

class TextSource : public RowSource {
public:
    explicit TextSource(const std::string& path) : rows_(path) {}
    std::string count(std::int64_t& rows, std::int64_t& columns) { return rows_.count(rows, columns); }
    bool next(std::vector<std::int64_t>& row) override { return rows_.next(row); }
    std::string problem() const override { return rows_.problem(); }

private:
    matconv::TextRows rows_;
};

class FileSource : public RowSource {
public:
    explicit FileSource(const kit::MatrixFile& file)
        : rows_(file), row_(static_cast<std::size_t>(file.columns)) {}
    bool next(std::vector<std::int64_t>& row) override {
        if (read_ >= rows_.file().rows || !rows_.read_row(read_++, row_)) return false;
        row.assign(row_.begin(), row_.end());
        return true;
    }
    std::string problem() const override { return read_ < rows_.file().rows ? rows_.read_problem() : ""; }

private:
    kit::MatrixRows rows_;
    std::vector<std::int32_t> row_;
    std::int64_t read_ = 0;
};

std::string shape_text(std::int64_t rows, std::int64_t columns) { return kit::sides_text(rows, columns); }

// IN's rows and columns and a source of its rows, or why it has none.
std::string open_input(const Conversion& conversion, kit::MatrixFile& file, std::unique_ptr<RowSource>& source) {
    const Form form = form_of(conversion.in);
    if (form == Form::text) {
        auto text = std::make_unique<TextSource>(conversion.in);
        file.path = conversion.in;
        if (std::string problem = text->count(file.rows, file.columns); !problem.empty()) return problem;
        source = std::move(text);
    } else {
        if (std::string problem = kit::describe_input(conversion.in, file); !problem.empty()) return problem;
        if (form == Form::raw) {
            if (std::string problem = kit::raw_sides(file, conversion.shape); !problem.empty()) return problem;
        }
        source = std::make_unique<FileSource>(file);
    }
    if (conversion.shape && form != Form::raw &&
        (conversion.shape->m != file.rows || conversion.shape->n != file.columns)) {
        return conversion.in + ": holds a " + shape_text(file.rows, file.columns) + " matrix, not the " +
               shape_text(conversion.shape->m, conversion.shape->n) + " of --shape";
    }
    return {};
}

bool fits(std::int64_t value, kit::ElementType type) {
    switch (type) {
        case kit::ElementType::int8:
            return value >= INT8_MIN && value <= INT8_MAX;
        case kit::ElementType::int16:
            return value >= INT16_MIN && value <= INT16_MAX;
        default:
            return value >= INT32_MIN && value <= INT32_MAX;
    }
}

// A row's entries in OUT's form, appended to `bytes`.
void append_row(const std::vector<std::int64_t>& row, Form form, kit::ElementType type, std::string& bytes) {
    if (form == Form::text) {
        std::vector<std::int32_t> entries(row.begin(), row.end());
        matconv::write_text_row(bytes, entries.data(), entries.size());
        return;
    }
    const std::size_t width = kit::element_bytes(type);
    for (const std::int64_t value : row) {
        const auto word = static_cast<std::uint32_t>(value);
        for (std::size_t b = 0; b < width; ++b) bytes += static_cast<char>((word >> (8 * b)) & 0xff);
    }
}

// Every row of the source into OUT's scratch file, then the rename.
std::string convert(const Conversion& conversion, const kit::MatrixFile& in, RowSource& source) {
    const Form form = form_of(conversion.out);
    kit::ReplacementFile out(conversion.out);
    if (std::string problem = out.create(); !problem.empty()) return problem;
    std::string bytes;
    if (form == Form::npy) bytes = kit::npy_header_text(kit::npy_descr(conversion.type), in.rows, in.columns);
    std::vector<std::int64_t> row;
    for (std::int64_t r = 0; r < in.rows; ++r) {
        if (!source.next(row)) return source.problem().empty() ? in.path + ": ends early" : source.problem();
        // The rows were counted in a pass before this one.
        if (row.size() != static_cast<std::size_t>(in.columns)) return in.path + ": changed during the conversion";
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (!fits(row[j], conversion.type)) {
                return in.path + ": the entry " + std::to_string(row[j]) + " at row " + std::to_string(r) +
                       ", column " + std::to_string(j) + " does not fit " + kit::element_type_name(conversion.type);
            }
        }
        append_row(row, form, conversion.type, bytes);
        if (bytes.size() >= (1u << 20)) {
            if (!out.file().write(bytes.data(), bytes.size())) return out.file().problem();
            bytes.clear();
        }
    }
    if (!out.file().write(bytes.data(), bytes.size())) return out.file().problem();
    return out.commit();
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit fails the write instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const kit::CommandLine line = kit::read_command_line(argc, argv, {"--shape", "--dtype"});
    if (line.request == kit::Request::help) kit::print_help(matconv_text);
    if (line.request == kit::Request::version) kit::print_version(matconv_text);
    if (line.request == kit::Request::help || line.request == kit::Request::version) return 0;
    Conversion conversion;
    const std::string usage_problem =
        line.request == kit::Request::unusable ? line.problem : command_problem(line, conversion);
    if (!usage_problem.empty()) {
        kit::print_usage_problem(matconv_text, usage_problem);
        return kit::usage_status;
    }

    kit::MatrixFile in;
    std::unique_ptr<RowSource> source;
    std::string problem = open_input(conversion, in, source);
    if (problem.empty()) problem = kit::replacement_problem(conversion.out);
    if (problem.empty()) problem = kit::same_file_problem(conversion.out, {conversion.in});
    if (problem.empty()) problem = convert(conversion, in, *source);
    if (!problem.empty()) {
        kit::report_problem(program, problem);
        return 1;
    }
    return 0;
}
