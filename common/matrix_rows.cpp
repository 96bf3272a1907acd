/*
 * Each call to read_row seeks to its row's own offset, so rows can be asked for in any order. One
 * buffer, sized to a single row by the constructor, takes the raw bytes, and widen picks the loop
 * for the file's entry type.
 */
#include "matrix_rows.hpp"

#include <cstring>

namespace kit {
namespace {

template <typename Entry>
void widen_from(const unsigned char* raw, std::span<std::int32_t> row) {
    for (std::size_t j = 0; j < row.size(); ++j) {
        Entry entry;
        // Copied rather than cast in place, since raw bytes need not be aligned for Entry.
        std::memcpy(&entry, raw + j * sizeof(Entry), sizeof(Entry));
        row[j] = static_cast<std::int32_t>(entry);
    }
}

void widen(ElementType type, const unsigned char* raw, std::span<std::int32_t> row) {
    switch (type) {
        case ElementType::int8:
            return widen_from<std::int8_t>(raw, row);
        case ElementType::uint8:
            return widen_from<std::uint8_t>(raw, row);
        case ElementType::int16:
            return widen_from<std::int16_t>(raw, row);
        case ElementType::uint16:
            return widen_from<std::uint16_t>(raw, row);
        case ElementType::int32:
            return widen_from<std::int32_t>(raw, row);
    }
}

}  // namespace

MatrixRows::MatrixRows(const MatrixFile& file)
    : file_(file),
      stream_(std::fopen(file.path.c_str(), "rb")),
      raw_(element_bytes(file.type) * static_cast<std::size_t>(file.columns)) {}

bool MatrixRows::read_row(std::int64_t r, std::span<std::int32_t> row) {
    if (!stream_) return false;
    // With data_offset 128 and 2000 int32 columns, row 2 starts at 128 + 2 * 8000 = 16128.
    const std::int64_t offset = file_.data_offset + r * static_cast<std::int64_t>(raw_.size());
    if (fseeko(stream_.get(), offset, SEEK_SET) != 0 ||
        std::fread(raw_.data(), 1, raw_.size(), stream_.get()) != raw_.size()) {
        return false;
    }
    // The loop runs over the length of `row`, so a span longer than the file's columns would read
    // past raw_.
    widen(file_.type, raw_.data(), row);
    return true;
}

}  // namespace kit
