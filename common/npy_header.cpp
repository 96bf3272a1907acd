/*
 * Reads and writes the header that precedes the entries of a .npy file. For reading,
 * npy_header_length checks the fixed first bytes and works out where the data starts;
 * parse_npy_header uses that to cut out the dict text, which a DictReader walks once with a single
 * position, without going back. For writing, npy_header_text builds a version 1.0 header padded to
 * a multiple of 64 bytes. Problems come back as text, empty for none.
 */
#include "npy_header.hpp"

#include <cctype>
#include <cstring>
#include <limits>
#include <optional>

namespace kit {
namespace {

// The escape ends at 93 because N is no hexadecimal digit. The array also holds a closing null, so
// its length is given apart, as 6.
constexpr char magic[] = "\x93NUMPY";
constexpr std::size_t magic_bytes = 6;

// The caller must have checked that at + width lies within `bytes`. The bytes 0x76 0x00 give 118.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // Without the cast to unsigned char, a byte from 0x80 up could be sign-extended and set
        // all the higher bits.
        value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    return value;
}

// The width of the header's length for a version: 2 bytes in 1.0, 4 after.
std::size_t length_width(int major) { return major == 1 ? 2 : 4; }

// The header's text, a Python dict literal of strings, booleans and tuples
// of integers, read token by token. Every read returns false at the first
// thing that is not what it must be.
class DictReader {
public:
    explicit DictReader(std::string_view text) : text_(text) {}

    // Takes the three keys in any order, each exactly once. On false, `header` may already hold
    // some of the values.
    bool read(NpyHeader& header) {
        if (!take('{')) return false;
        bool descr = false, order = false, shape = false;
        while (!peek('}')) {
            std::string key;
            if (!read_string(key) || !take(':')) return false;
            if (key == "descr" && !descr) {
                descr = read_string(header.descr);
                if (!descr) return false;
            } else if (key == "fortran_order" && !order) {
                order = read_bool(header.fortran_order);
                if (!order) return false;
            } else if (key == "shape" && !shape) {
                shape = read_shape(header.shape);
                if (!shape) return false;
            } else {
                return false;  // a key numpy does not write, or one given twice
            }
            // A comma may be followed by another key or by the closing brace, which the loop's
            // peek sees; without a comma only the brace can follow.
            if (!take(',')) break;
        }
        if (!take('}') || !(descr && order && shape)) return false;
        skip_blanks();
        // Only blanks, such as the padding and the line break, may follow the dict.
        return at_ == text_.size();
    }

private:
    void skip_blanks() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }

    // Moves at_ past blanks even when the answer is false, which is harmless since blanks between
    // tokens mean nothing.
    bool peek(char c) {
        skip_blanks();
        return at_ < text_.size() && text_[at_] == c;
    }

    bool take(char c) {
        if (!peek(c)) return false;
        ++at_;
        return true;
    }

    // The string ends at the next quote of the kind that opened it, so the other kind may stand
    // inside.
    bool read_string(std::string& value) {
        skip_blanks();
        if (at_ >= text_.size() || (text_[at_] != '\'' && text_[at_] != '"')) return false;
        const char quote = text_[at_++];
        const std::size_t end = text_.find(quote, at_);
        if (end == std::string_view::npos) return false;
        value = std::string(text_.substr(at_, end - at_));
        at_ = end + 1;
        // An escape would mean a descr that no array of integers has.
        return value.find('\\') == std::string::npos;
    }

    bool read_word(std::string_view word) {
        skip_blanks();
        if (text_.substr(at_, word.size()) != word) return false;
        const std::size_t end = at_ + word.size();
        // The word must end here: "Trueish" or "True_" is not True.
        if (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_')) {
            return false;
        }
        at_ = end;
        return true;
    }

    bool read_bool(bool& value) {
        if (read_word("True")) value = true;
        else if (read_word("False")) value = false;
        else return false;
        return true;
    }

    // A whole number, as Python 2's numpy wrote them too ("3L").
    std::optional<std::int64_t> read_count() {
        skip_blanks();
        const std::size_t first = at_;
        std::int64_t value = 0;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            const int digit = text_[at_++] - '0';
            // Tested before multiplying, as signed overflow is undefined. After 922337203685477580
            // a digit 7 still fits, giving the largest int64, while for 8 the limit drops to
            // 922337203685477579 and the number is refused.
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        // No digit was read, which is also how a minus sign is refused.
        if (at_ == first) return std::nullopt;
        if (at_ < text_.size() && text_[at_] == 'L') ++at_;
        return value;
    }

    // A tuple: "()", "(3,)", "(3, 4)", "(3, 4,)"; "(3)" is a number, not a
    // tuple, and no shape.
    bool read_shape(std::vector<std::int64_t>& shape) {
        if (!take('(')) return false;
        shape.clear();
        bool comma_after_last = false;
        while (!peek(')')) {
            const std::optional<std::int64_t> count = read_count();
            if (!count) return false;
            shape.push_back(*count);
            comma_after_last = take(',');
            if (!comma_after_last) break;
        }
        if (shape.size() == 1 && !comma_after_last) return false;
        return take(')');
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

// `start` may be just the beginning of the file: 10 bytes are enough for version 1.0, 12 for the
// later ones. `length` is set only on success and counts the whole header, so it is also the
// offset of the first entry: a 1.0 text of 118 bytes gives 6 + 2 + 2 + 118 = 128.
std::string npy_header_length(std::string_view start, std::int64_t& length) {
    if (start.size() < magic_bytes || start.substr(0, magic_bytes) != std::string_view(magic, magic_bytes)) {
        return "not a numpy .npy file (no \\x93NUMPY at its start)";
    }
    if (start.size() < magic_bytes + 2) return "its .npy header ends early";
    const int major = static_cast<unsigned char>(start[magic_bytes]);
    const int minor = static_cast<unsigned char>(start[magic_bytes + 1]);
    if (major < 1 || major > 3 || minor != 0) {
        return "a .npy file of version " + std::to_string(major) + "." + std::to_string(minor) +
               ", which the kit does not read (1.0, 2.0 and 3.0)";
    }
    const std::size_t width = length_width(major);
    if (start.size() < magic_bytes + 2 + width) return "its .npy header ends early";
    length = static_cast<std::int64_t>(magic_bytes + 2 + width + little_endian(start, magic_bytes + 2, width));
    return {};
}

std::string parse_npy_header(std::string_view bytes, NpyHeader& header) {
    std::int64_t length = 0;
    if (std::string problem = npy_header_length(bytes, length); !problem.empty()) return problem;
    // Unlike npy_header_length, this needs the whole header in `bytes`; entries after it do no
    // harm, as the text is cut at `length`.
    if (bytes.size() < static_cast<std::size_t>(length)) return "its .npy header ends early";
    header = {};
    header.major = static_cast<unsigned char>(bytes[magic_bytes]);
    header.minor = static_cast<unsigned char>(bytes[magic_bytes + 1]);
    header.data_offset = length;
    const std::size_t text_start = magic_bytes + 2 + length_width(header.major);
    const std::string_view text = bytes.substr(text_start, static_cast<std::size_t>(length) - text_start);
    if (!DictReader(text).read(header)) return "its .npy header does not parse";
    return {};
}

// The comma before the closing brace is one that DictReader accepts too.
std::string npy_header_text(const std::string& descr, std::int64_t rows, std::int64_t columns) {
    std::string text = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (" + std::to_string(rows) +
                       ", " + std::to_string(columns) + "), }";
    // Magic, two version bytes and the two-byte length of version 1.0.
    const std::size_t before_text = magic_bytes + 2 + 2;
    // Blanks, then the line break, up to the next multiple of 64.
    const std::size_t total = (before_text + text.size() + 1 + 63) / 64 * 64;
    // For "<i4" and 3000 x 2000 the dict takes 65 characters: (10 + 65 + 1 + 63) / 64 * 64 is 128,
    // so 52 blanks go in and the text becomes 118 long with its line break.
    text.append(total - before_text - text.size() - 1, ' ');
    text += '\n';
    std::string header(magic, magic_bytes);
    header += '\x01';
    // Appended as a char; as a string literal it would end at once and add nothing.
    header += '\x00';
    // The length goes low byte first, and counts the padding and line break but not the 10 bytes
    // before the text. Two bytes can hold at most 65535.
    header += static_cast<char>(text.size() & 0xff);
    header += static_cast<char>(text.size() >> 8);
    return header + text;
}

}  // namespace kit
