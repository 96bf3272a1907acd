// matcheck: checks C = A x B for three binary matrix files, in 32-bit
// wrap-around arithmetic.
//
//   matcheck SIZE        checks C<SIZE>.bin against A<SIZE>.bin x B<SIZE>.bin
//   matcheck A B C N     checks the files A, B and C as matrices of order N
//   matcheck --help | --version
//
// Up to order 512 every entry of A x B is computed and compared. Above that,
// Freivalds' check compares C r with A (B r) for 20 random vectors r, which
// costs O(n^2) per vector and reads each file once. When a row of the two
// disagrees, that row of A x B is computed exactly, and its first wrong entry
// is the one reported.
//
// Why 20 rounds are enough: let D = A x B - C modulo 2^32 have a nonzero
// entry d in row i, column j, and write d = 2^t u with u odd, t <= 31. With
// the other entries of r fixed, (D r)_i = d r_j + s, and d r_j takes each of
// its 2^(32-t) values for exactly 2^t of the 2^32 values of r_j, so at most
// 2^t of them make (D r)_i = 0. One round with r uniform modulo 2^32 thus
// misses a wrong row with probability at most 2^(t-32) <= 1/2, and 20
// independent rounds with at most 2^-20 < 1e-6.
//
// Exit status: 0 for a verified product, 1 for a wrong one, 2 when the files
// cannot be checked (usage, an unknown option, a missing file, a file of the
// wrong length).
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
#include "problem.hpp"
#include "program_options.hpp"
#include "run_names.hpp"
#include "stdio_file.hpp"
#include "wrapping.hpp"

namespace {

constexpr const char* program = "matcheck";
constexpr std::int64_t largest_exact_order = 512;
constexpr int freivalds_rounds = 20;

enum ExitStatus { verified = 0, wrong_product = 1, cannot_check = 2 };

enum class Method { exact, freivalds };

using Row = std::vector<std::int32_t>;

struct Operands {
    std::string a, b, c;
    std::int64_t n = 0;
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
    "usage: matcheck SIZE       checks C<SIZE>.bin = A<SIZE>.bin x B<SIZE>.bin\n"
    "       matcheck A B C N    checks the files A, B and C as matrices of order N\n"
    "       matcheck --help | --version\n",
    "Checks that C is the product A x B of two square matrices of 32-bit\n"
    "integers in wrap-around arithmetic: every entry up to order 512, and\n"
    "Freivalds' check with 20 random vectors above it. It only reads the files.\n"
    "Exit status: 0 for a verified product, 1 for a wrong one, 2 when the files\n"
    "cannot be checked.\n"};

std::optional<Operands> operands_from(const std::vector<std::string>& words) {
    if (words.size() == 1) {
        const kit::RunNames names = kit::run_names(words[0]);
        return Operands{names.a, names.b, names.c, names.n};
    }
    if (words.size() == 4) return Operands{words[0], words[1], words[2], kit::order_of(words[3].c_str())};
    return std::nullopt;
}

// Why C cannot be checked as a product of order n; empty when it can. C
// must hold exactly n*n ints, as every multiplier leaves it; A and B at
// least that many, of which the first n*n are the matrix, as every
// multiplier reads them.
std::string product_file_problem(const std::string& name, std::int64_t n) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return kit::system_problem(name);
    if (!S_ISREG(info.st_mode)) return name + ": not a regular file";
    if (access(name.c_str(), R_OK) != 0) return kit::system_problem(name);
    const auto elements = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n);
    const auto bytes = static_cast<std::uint64_t>(info.st_size);
    if (bytes % 4 != 0 || bytes / 4 != elements) {
        return name + ": holds " + std::to_string(bytes) + " bytes, not the " +
               std::to_string(4 * elements) + " of a matrix of order " + std::to_string(n);
    }
    return {};
}

std::string operands_problem(const Operands& operands) {
    if (operands.n < 1) return "the order must be at least 1, not " + std::to_string(operands.n);
    std::string problem = kit::input_matrix_problem(operands.a, operands.n);
    if (problem.empty()) problem = kit::input_matrix_problem(operands.b, operands.n);
    if (problem.empty()) problem = product_file_problem(operands.c, operands.n);
    return problem;
}

// A binary matrix file of order n, read one row at a time.
class MatrixFile {
public:
    MatrixFile(std::string name, std::int64_t n)
        : name_(std::move(name)), n_(n), stream_(std::fopen(name_.c_str(), "rb")) {}

    // False when the file cannot be opened or ends before the row does.
    bool read_row(std::int64_t r, std::span<std::int32_t> row) {
        if (!stream_) return false;
        const auto size = static_cast<std::size_t>(n_);
        return fseeko(stream_.get(), kit::row_offset(n_, r), SEEK_SET) == 0 &&
               std::fread(row.data(), sizeof(std::int32_t), size, stream_.get()) == size;
    }

    std::string read_problem() const { return name_ + ": cannot be read through to its end"; }

private:
    std::string name_;
    std::int64_t n_;
    kit::File stream_;
};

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
Verdict check_exactly(MatrixFile& a, MatrixFile& b, MatrixFile& c, std::int64_t n) {
    const auto size = static_cast<std::size_t>(n);
    Row b_all(size * size);
    for (std::int64_t k = 0; k < n; ++k) {
        if (!b.read_row(k, std::span(b_all).subspan(k * size, size))) return {{}, b.read_problem()};
    }
    Row a_row(size), c_row(size), product_row(size);
    for (std::int64_t r = 0; r < n; ++r) {
        if (!a.read_row(r, a_row)) return {{}, a.read_problem()};
        if (!c.read_row(r, c_row)) return {{}, c.read_problem()};
        std::fill(product_row.begin(), product_row.end(), 0);
        for (std::size_t k = 0; k < size; ++k) {
            add_multiple(product_row, a_row[k], std::span(b_all).subspan(k * size, size));
        }
        if (auto wrong = first_difference(r, product_row, c_row)) return {wrong, {}};
    }
    return {};
}

std::vector<Row> random_vectors(std::int64_t n) {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    std::mt19937 engine(seed);
    std::vector<Row> vectors(freivalds_rounds, Row(static_cast<std::size_t>(n)));
    for (Row& vector : vectors) {
        for (std::int32_t& entry : vector) entry = static_cast<std::int32_t>(engine());
    }
    return vectors;
}

// Row r of A x B computed exactly, B read row by row, against row r of C.
Verdict recompute_row(std::int64_t r, const Row& a_row, const Row& c_row, MatrixFile& b, std::int64_t n) {
    Row b_row(a_row.size()), product_row(a_row.size(), 0);
    for (std::int64_t k = 0; k < n; ++k) {
        if (!b.read_row(k, b_row)) return {{}, b.read_problem()};
        add_multiple(product_row, a_row[static_cast<std::size_t>(k)], b_row);
    }
    if (auto wrong = first_difference(r, product_row, c_row)) return {wrong, {}};
    return {{}, "row " + std::to_string(r) + " failed the randomized check but is right when " +
                    "recomputed: did a file change during the check?"};
}

// (A (B r))_i against (C r)_i for every row i and every random vector r; the
// first row that disagrees is recomputed exactly.
Verdict check_freivalds(MatrixFile& a, MatrixFile& b, MatrixFile& c, std::int64_t n) {
    const std::vector<Row> vectors = random_vectors(n);
    const auto size = static_cast<std::size_t>(n);
    std::vector<Row> b_times(freivalds_rounds, Row(size));
    Row row(size);
    for (std::int64_t i = 0; i < n; ++i) {
        if (!b.read_row(i, row)) return {{}, b.read_problem()};
        for (int t = 0; t < freivalds_rounds; ++t) b_times[t][i] = dot(row, vectors[t]);
    }
    Row a_row(size), c_row(size);
    for (std::int64_t i = 0; i < n; ++i) {
        if (!a.read_row(i, a_row)) return {{}, a.read_problem()};
        if (!c.read_row(i, c_row)) return {{}, c.read_problem()};
        for (int t = 0; t < freivalds_rounds; ++t) {
            if (dot(a_row, b_times[t]) != dot(c_row, vectors[t])) {
                return recompute_row(i, a_row, c_row, b, n);
            }
        }
    }
    return {};
}

int report(const Operands& operands, Method method, const Verdict& verdict) {
    if (!verdict.read_problem.empty()) {
        kit::report_problem(program, verdict.read_problem);
        return cannot_check;
    }
    const char* c = operands.c.c_str();
    const char* a = operands.a.c_str();
    const char* b = operands.b.c_str();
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
                    operands.n * operands.n);
    } else {
        std::printf("%s = %s x %s: Freivalds' check passed %d random rounds "
                    "(a wrong product passes with probability below 1e-6).\n",
                    c, a, b, freivalds_rounds);
    }
    return verified;
}

}  // namespace

int main(int argc, char** argv) {
    const kit::CommandLine line = kit::read_command_line(argc, argv);
    switch (line.request) {
        case kit::Request::help:
            kit::print_help(matcheck_text);
            return verified;
        case kit::Request::version:
            kit::print_version(matcheck_text);
            return verified;
        case kit::Request::unknown_option:
            kit::print_usage_problem(matcheck_text, "unknown option " + line.unknown_option);
            return cannot_check;
        case kit::Request::run:
            break;
    }
    const std::optional<Operands> operands = operands_from(line.operands);
    if (!operands) {
        kit::print_usage_problem(matcheck_text);
        return cannot_check;
    }
    if (const std::string problem = operands_problem(*operands); !problem.empty()) {
        kit::report_problem(program, problem);
        return cannot_check;
    }
    MatrixFile a(operands->a, operands->n), b(operands->b, operands->n), c(operands->c, operands->n);
    const Method method = operands->n <= largest_exact_order ? Method::exact : Method::freivalds;
    const Verdict verdict = method == Method::exact ? check_exactly(a, b, c, operands->n)
                                                    : check_freivalds(a, b, c, operands->n);
    return report(*operands, method, verdict);
}
