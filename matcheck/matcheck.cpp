// matcheck: checks C = A x B for three matrix files, in 32-bit wrap-around
// arithmetic.
//
//   matcheck SIZE                 C<SIZE>.bin against A<SIZE>.bin x B<SIZE>.bin
//   matcheck A B C N              the raw files A, B and C as matrices of order N
//   matcheck [--shape=MxKxN] A B C  any three files, raw or .npy, of any shape
//   matcheck --help | --version
//
// Products of at most 512^3 terms (whose B is at most 2^24 entries) are
// computed entry by entry and compared.
// Larger ones take Freivalds' check: C r against A (B r) for 20 random
// vectors r, which costs a pass over each file per vector and reads each
// once. When a row of the two disagrees, that row of A x B is computed
// exactly, and its first wrong entry is the one reported.
//
// What 20 rounds are worth, modulo 2^32: let D = A x B - C have a nonzero
// entry d in row i, column j, and write d = 2^t u with u odd, t <= 31. With
// the other entries of r fixed, (D r)_i = d r_j + s, and d r_j takes each of
// its 2^(32-t) values for exactly 2^t of the 2^32 values of r_j, so at most
// 2^t of them make (D r)_i = 0. One round with r uniform modulo 2^32 thus
// misses a wrong row with probability at most 2^(t-32): 1/2 for an error of
// 2^31 (which every even r_j misses), far less for most errors. So 20
// independent rounds miss with probability at most 2^-20 < 1e-6.
//
// Exit status: 0 for a verified product, 1 for a wrong one, 2 when the files
// cannot be checked (the command line, a missing file, a file that holds no
// operand of the product).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "matrix_file.hpp"
#include "matrix_form.hpp"
#include "matrix_rows.hpp"
#include "problem.hpp"
#include "program_options.hpp"
#include "run_names.hpp"
#include "wrapping.hpp"

namespace {

constexpr const char* program = "matcheck";
constexpr double largest_exact_terms = 512.0 * 512.0 * 512.0;
// The exact check holds B in memory: at most 64 MB of it.
constexpr double largest_held_b = 16.0 * 1024 * 1024;
constexpr int freivalds_rounds = 20;

enum ExitStatus { verified = 0, wrong_product = 1, cannot_check = kit::usage_status };

enum class Method { exact, freivalds };

using Row = std::vector<std::int32_t>;

struct Operands {
    kit::MatrixFile a, b, c;
    kit::Shape shape;
};

struct WrongEntry {
    std::int64_t row = 0;
    std::int64_t column = 0;
    std::int32_t expected = 0;
    std::int32_t found = 0;
};

struct Verdict {
    std::optional<WrongEntry> wrong;  // the first wrong entry found
    std::string read_problem;         // why the files could not be read through
};

const kit::ProgramText matcheck_text{
    program,
    "usage: matcheck SIZE                    checks C<SIZE>.bin = A<SIZE>.bin x B<SIZE>.bin\n"
    "       matcheck A B C N                 checks the raw files A, B and C as matrices of order N\n"
    "       matcheck [--shape=MxKxN] A B C   checks any three files, raw or .npy\n"
    "       matcheck --help | --version\n",
    "Checks that C is the product A x B of two matrices of integers in 32-bit\n"
    "wrap-around arithmetic: every entry of products of up to 512^3 terms, and\n"
    "Freivalds' check with 20 random vectors above that (a wrong product passes\n"
    "with probability at most 2^-20). A name ending in .npy is numpy's file\n"
    "(A and B of int8, uint8, int16 or int32 entries, C of int32); any other\n"
    "is raw (little-endian int32, row by row), whose shape comes from --shape\n"
    "(A is M x K, B is K x N), from the other file, or which are square. It\n"
    "only reads the files.\n"
    "Exit status: 0 for a verified product, 1 for a wrong one, 2 when the files\n"
    "cannot be checked.\n"};

// A raw matrix of order n under the kit's naming: A and B hold at least n*n
// ints, of which the first n*n are the matrix, as every multiplier reads
// them; C exactly n*n, as every multiplier leaves it.
std::string order_operands_problem(const std::string& a, const std::string& b, const std::string& c,
                                   std::int64_t n, Operands& operands) {
    for (const auto& [path, file] : {std::pair{&a, &operands.a}, {&b, &operands.b}}) {
        if (std::string problem = kit::input_matrix_problem(*path, n); !problem.empty()) return problem;
        file->path = *path;
        file->rows = file->columns = n;
    }
    if (std::string problem = kit::describe_input(c, operands.c); !problem.empty()) return problem;
    operands.c.form = kit::FileForm::raw;
    if (operands.c.bytes != kit::matrix_bytes(n)) {
        return c + ": holds " + std::to_string(operands.c.bytes) + " bytes, not the " +
               std::to_string(kit::matrix_bytes(n)) + " of a matrix of order " + std::to_string(n);
    }
    operands.c.rows = operands.c.columns = n;
    operands.shape = {n, n, n};
    return {};
}

std::string named_operands_problem(const std::vector<std::string>& paths, const std::optional<kit::Shape>& given,
                                   Operands& operands) {
    std::string problem = kit::describe_input(paths[0], operands.a);
    if (problem.empty()) problem = kit::describe_input(paths[1], operands.b);
    if (problem.empty()) problem = kit::resolve_shape(operands.a, operands.b, given, operands.shape);
    if (problem.empty()) problem = kit::describe_input(paths[2], operands.c);
    if (problem.empty()) problem = kit::product_file_problem(operands.c, operands.shape.m, operands.shape.n);
    return problem;
}

// What the command line names, or why it names nothing to check: a usage
// problem (shown with the usage) or a file's.
struct Request {
    std::optional<Operands> operands;
    std::string usage_problem;
    std::string file_problem;
};

Request request_of(const kit::CommandLine& line) {
    Request request;
    const std::vector<std::string>& words = line.operands;
    std::optional<kit::Shape> given;
    if (line.has("--shape")) {
        kit::Shape shape;
        request.usage_problem = kit::parse_shape(line.value_of("--shape", ""), 3, shape);
        if (!request.usage_problem.empty()) return request;
        if (words.size() != 3) {
            request.usage_problem = "--shape goes with three paths A B C";
            return request;
        }
        given = shape;
    }
    Operands operands;
    std::int64_t n = 0;
    if (words.size() == 1 || words.size() == 4) {
        const kit::RunNames names = kit::run_names(words[0]);
        const std::string& order_text = words.size() == 1 ? words[0] : words[3];
        request.usage_problem = kit::parse_count(order_text, words.size() == 1 ? "size" : "order", 1,
                                                 kit::largest_side, n);
        if (!request.usage_problem.empty()) return request;
        request.file_problem = words.size() == 1 ? order_operands_problem(names.a, names.b, names.c, n, operands)
                                                 : order_operands_problem(words[0], words[1], words[2], n, operands);
    } else if (words.size() == 3) {
        request.file_problem = named_operands_problem(words, given, operands);
    } else {
        request.usage_problem = words.empty() ? "no files given" : "1, 3 or 4 arguments, not " +
                                                                       std::to_string(words.size());
        return request;
    }
    if (request.file_problem.empty()) request.operands = operands;
    return request;
}

using MatrixReader = kit::MatrixRows;

Row row_of(std::int64_t length) { return Row(static_cast<std::size_t>(length)); }

// sum += factor * b_row, entry by entry.
void add_multiple(Row& sum, std::int32_t factor, std::span<const std::int32_t> b_row) {
    for (std::size_t j = 0; j < sum.size(); ++j) {
        sum[j] = kit::wrapping_add(sum[j], kit::wrapping_mul(factor, b_row[j]));
    }
}

std::optional<WrongEntry> first_difference(std::int64_t row, const Row& expected, const Row& found) {
    for (std::size_t j = 0; j < expected.size(); ++j) {
        if (expected[j] != found[j]) {
            return WrongEntry{row, static_cast<std::int64_t>(j), expected[j], found[j]};
        }
    }
    return std::nullopt;
}

std::int32_t dot(const Row& x, const Row& y) { return kit::wrapping_dot(x.data(), y.data(), x.size()); }

// Every row of A x B against the same row of C, with B held in memory.
Verdict check_exactly(MatrixReader& a, MatrixReader& b, MatrixReader& c, const kit::Shape& shape) {
    const auto n = static_cast<std::size_t>(shape.n);
    Row b_all(static_cast<std::size_t>(shape.k) * n);
    for (std::int64_t k = 0; k < shape.k; ++k) {
        if (!b.read_row(k, std::span(b_all).subspan(static_cast<std::size_t>(k) * n, n))) {
            return {{}, b.read_problem()};
        }
    }
    Row a_row = row_of(shape.k), c_row = row_of(shape.n), product_row = row_of(shape.n);
    for (std::int64_t r = 0; r < shape.m; ++r) {
        if (!a.read_row(r, a_row)) return {{}, a.read_problem()};
        if (!c.read_row(r, c_row)) return {{}, c.read_problem()};
        std::fill(product_row.begin(), product_row.end(), 0);
        for (std::size_t k = 0; k < a_row.size(); ++k) {
            add_multiple(product_row, a_row[k], std::span(b_all).subspan(k * n, n));
        }
        if (auto wrong = first_difference(r, product_row, c_row)) return {wrong, {}};
    }
    return {};
}

std::vector<Row> random_vectors(std::int64_t n) {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    std::mt19937 engine(seed);
    std::vector<Row> vectors(freivalds_rounds, row_of(n));
    for (Row& vector : vectors) {
        for (std::int32_t& entry : vector) entry = static_cast<std::int32_t>(engine());
    }
    return vectors;
}

// Row r of A x B computed exactly, B read row by row, against row r of C.
Verdict recompute_row(std::int64_t r, const Row& a_row, const Row& c_row, MatrixReader& b) {
    Row b_row = row_of(b.file().columns), product_row = row_of(b.file().columns);
    for (std::size_t k = 0; k < a_row.size(); ++k) {
        if (!b.read_row(static_cast<std::int64_t>(k), b_row)) return {{}, b.read_problem()};
        add_multiple(product_row, a_row[k], b_row);
    }
    if (auto wrong = first_difference(r, product_row, c_row)) return {wrong, {}};
    return {{}, "row " + std::to_string(r) + " failed the randomized check but is right when " +
                    "recomputed: did a file change during the check?"};
}

// (A (B r))_i against (C r)_i for every row i and every random vector r; the
// first row that disagrees is recomputed exactly.
Verdict check_freivalds(MatrixReader& a, MatrixReader& b, MatrixReader& c, const kit::Shape& shape) {
    const std::vector<Row> vectors = random_vectors(shape.n);
    std::vector<Row> b_times(freivalds_rounds, row_of(shape.k));
    Row b_row = row_of(shape.n);
    for (std::int64_t i = 0; i < shape.k; ++i) {
        if (!b.read_row(i, b_row)) return {{}, b.read_problem()};
        for (int t = 0; t < freivalds_rounds; ++t) b_times[t][static_cast<std::size_t>(i)] = dot(b_row, vectors[t]);
    }
    Row a_row = row_of(shape.k), c_row = row_of(shape.n);
    for (std::int64_t i = 0; i < shape.m; ++i) {
        if (!a.read_row(i, a_row)) return {{}, a.read_problem()};
        if (!c.read_row(i, c_row)) return {{}, c.read_problem()};
        for (int t = 0; t < freivalds_rounds; ++t) {
            if (dot(a_row, b_times[t]) != dot(c_row, vectors[t])) return recompute_row(i, a_row, c_row, b);
        }
    }
    return {};
}

int report(const Operands& operands, Method method, const Verdict& verdict) {
    if (!verdict.read_problem.empty()) {
        kit::report_problem(program, verdict.read_problem);
        return cannot_check;
    }
    const char* c = operands.c.path.c_str();
    const char* a = operands.a.path.c_str();
    const char* b = operands.b.path.c_str();
    if (verdict.wrong) {
        const WrongEntry& wrong = *verdict.wrong;
        std::printf("%s is not %s x %s: first wrong entry at row %" PRId64 ", column %" PRId64
                    " (from 0): expected %" PRId32 ", found %" PRId32 " (%s).\n",
                    c, a, b, wrong.row, wrong.column, wrong.expected, wrong.found,
                    method == Method::exact ? "exact check" : "Freivalds' check, row recomputed exactly");
        return wrong_product;
    }
    if (method == Method::exact) {
        std::printf("%s = %s x %s: all %" PRId64 " entries checked exactly.\n", c, a, b,
                    operands.shape.m * operands.shape.n);
    } else {
        std::printf("%s = %s x %s: Freivalds' check passed %d random rounds "
                    "(a wrong product passes with probability below 1e-6).\n",
                    c, a, b, freivalds_rounds);
    }
    return verified;
}

}  // namespace

int main(int argc, char** argv) {
    const kit::CommandLine line = kit::read_command_line(argc, argv, {"--shape"});
    switch (line.request) {
        case kit::Request::help:
            kit::print_help(matcheck_text);
            return verified;
        case kit::Request::version:
            kit::print_version(matcheck_text);
            return verified;
        case kit::Request::unusable:
            kit::print_usage_problem(matcheck_text, line.problem);
            return cannot_check;
        case kit::Request::run:
            break;
    }
    const Request request = request_of(line);
    if (!request.usage_problem.empty()) {
        kit::print_usage_problem(matcheck_text, request.usage_problem);
        return cannot_check;
    }
    if (!request.operands) {
        kit::report_problem(program, request.file_problem);
        return cannot_check;
    }
    const Operands& operands = *request.operands;
    MatrixReader a(operands.a), b(operands.b), c(operands.c);
    const kit::Shape& shape = operands.shape;
    const double terms = static_cast<double>(shape.m) * static_cast<double>(shape.k) * static_cast<double>(shape.n);
    const double b_entries = static_cast<double>(shape.k) * static_cast<double>(shape.n);
    const Method method =
        terms <= largest_exact_terms && b_entries <= largest_held_b ? Method::exact : Method::freivalds;
    const Verdict verdict = method == Method::exact ? check_exactly(a, b, c, shape) : check_freivalds(a, b, c, shape);
    return report(operands, method, verdict);
}
