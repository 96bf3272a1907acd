#include "transpose.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stdio_file.hpp"

namespace kit {
namespace {

std::string open_problem(const std::string& name) { return name + ": " + std::strerror(errno); }

// Column c of B into `column`, one seek and one int per element.
bool read_column(std::FILE* b, int n, int c, std::int32_t* column) {
    const long row_stride = 4L * n;
    long offset = 4L * c;
    for (int j = 0; j < n; ++j, offset += row_stride) {
        if (std::fseek(b, offset, SEEK_SET) != 0) return false;
        if (std::fread(&column[j], 4, 1, b) != 1) return false;
    }
    return true;
}

}  // namespace

std::string write_transposed_b(const std::string& b_name, const std::string& bt_name, int n,
                               std::vector<std::int32_t>& column) {
    kit::File b(std::fopen(b_name.c_str(), "rb"));
    if (!b) return open_problem(b_name);
    kit::File bt(std::fopen(bt_name.c_str(), "wb"));
    if (!bt) return open_problem(bt_name);
    column.resize(n > 0 ? n : 0);
    for (int c = 0; c < n; ++c) {
        if (!read_column(b.get(), n, c, column.data())) return b_name + ": short read";
        const long row_offset = static_cast<long>(c) * n * 4;
        if (std::fseek(bt.get(), row_offset, SEEK_SET) != 0 ||
            std::fwrite(column.data(), 4, n, bt.get()) != static_cast<std::size_t>(n)) {
            return bt_name + ": write failed";
        }
    }
    b.reset();
    if (std::fclose(bt.release()) != 0) return bt_name + ": write failed";
    return {};
}

}  // namespace kit
