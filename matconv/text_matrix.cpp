/*
 * Parses a text matrix line by line into 64-bit integers and formats rows back into text. Both
 * passes go through next(): count() runs it to the end to check the shape, then rewinds so that
 * the same object can deliver the rows. Since count() starts where the stream stands, it belongs
 * before the first next(). A problem kept in problem_ makes every later next() return false.
 */
#include "text_matrix.hpp"

#include <cerrno>
#include <cstdlib>

#include "problem.hpp"

namespace matconv {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

TextRows::TextRows(const std::string& path) : path_(path), stream_(std::fopen(path.c_str(), "rb")) {
    if (!stream_) problem_ = kit::system_problem(path);
}

bool TextRows::next(std::vector<std::int64_t>& row) {
    row.clear();
    if (!problem_.empty()) return false;
    std::string line;
    int c = 0;
    while ((c = std::fgetc(stream_.get())) != EOF && c != '\n') line += static_cast<char>(c);
    // A last line without a line break is still a row; the call after it ends here.
    if (c == EOF && line.empty()) {
        if (std::ferror(stream_.get())) problem_ = kit::system_problem(path_);
        return false;
    }
    ++line_;
    const char* at = line.c_str();
    const char* end = at + line.size();
    while (at < end) {
        if (blank(*at)) {
            ++at;
            continue;
        }
        char* after = nullptr;
        // strtoll sets errno on overflow but never clears it.
        errno = 0;
        const long long value = std::strtoll(at, &after, 10);
        // For "12x" the parse stops at x, which is not blank, so the whole word is refused.
        if (after == at || (after < end && !blank(*after))) {
            std::size_t length = 0;
            while (at + length < end && !blank(at[length])) ++length;
            problem_ = path_ + ": line " + std::to_string(line_) + ": " + std::string(at, length) +
                       " is not an integer";
            return false;
        }
        if (errno == ERANGE) {
            problem_ = path_ + ": line " + std::to_string(line_) + ": " + std::string(at, static_cast<std::size_t>(after - at)) +
                       " is far too large for any entry";
            return false;
        }
        row.push_back(value);
        at = after;
    }
    return true;
}

std::string TextRows::count(std::int64_t& rows, std::int64_t& columns) {
    rows = 0;
    columns = 0;
    std::vector<std::int64_t> row;
    while (next(row)) {
        const auto entries = static_cast<std::int64_t>(row.size());
        if (entries == 0) return path_ + ": line " + std::to_string(line_) + " holds no entries";
        if (rows == 0) columns = entries;
        if (entries != columns) {
            return path_ + ": line " + std::to_string(line_) + " holds " + std::to_string(entries) +
                   " entries, and line 1 " + std::to_string(columns);
        }
        ++rows;
    }
    if (!problem_.empty()) return problem_;
    if (rows == 0) return path_ + ": holds no entries";
    // Also clears the end-of-file state that the counting pass left.
    std::rewind(stream_.get());
    line_ = 0;
    return {};
}

void write_text_row(std::string& into, const std::int32_t* row, std::size_t columns) {
    // The longest entry, "-2147483648 ", takes 12 characters and a terminating null.
    char entry[16];
    for (std::size_t j = 0; j < columns; ++j) {
        into.append(entry, static_cast<std::size_t>(std::snprintf(entry, sizeof entry, "%d ", row[j])));
    }
    into += '\n';
}

}  // namespace matconv
