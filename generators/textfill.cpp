// textfill: a text matrix file, each value written as by "%d " and each row
// ended by a line break.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "random_entry.hpp"
#include "size_generator.hpp"

namespace {

const kit::GeneratorTexts textfill_texts{
    "Required use: ./textfill A n   where 'A' is matrix name, 'n' is size.",
    "Unacceptible name.\n", ".txt", "w"};

// Entries lie from -10 to 10, so their texts are made once and copied, which
// costs far less than a printf call per value.
struct EntryText {
    char bytes[8];
    std::size_t length;
};

std::array<EntryText, 21> make_entry_texts() {
    std::array<EntryText, 21> texts{};
    for (int value = -10; value <= 10; ++value) {
        EntryText& text = texts[value + 10];
        text.length = static_cast<std::size_t>(std::snprintf(text.bytes, sizeof text.bytes, "%d ", value));
    }
    return texts;
}

class TextWriter {
public:
    explicit TextWriter(std::FILE* file) : file_(file) {}
    ~TextWriter() { flush(); }
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    void put(const char* bytes, std::size_t length) {
        if (length_ + length > buffer_.size()) flush();
        std::memcpy(buffer_.data() + length_, bytes, length);
        length_ += length;
    }
    void flush() {
        std::fwrite(buffer_.data(), 1, length_, file_);
        length_ = 0;
    }

private:
    std::FILE* file_;
    std::array<char, 65536> buffer_{};
    std::size_t length_ = 0;
};

void write_text_layout(std::FILE* file, std::int64_t order, kit::GlibcRandom& random) {
    static const std::array<EntryText, 21> entry_texts = make_entry_texts();
    TextWriter out(file);
    const auto n = static_cast<std::uint64_t>(order);
    for (std::uint64_t row = 0; row < n; ++row) {
        for (std::uint64_t column = 0; column < n; ++column) {
            const EntryText& text = entry_texts[kit::random_entry_from(random.next()) + 10];
            out.put(text.bytes, text.length);
        }
        out.put("\n", 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const kit::GeneratorRun run = kit::start_generator_run(argc, argv, textfill_texts);
    if (!run.file) return run.status;
    kit::GlibcRandom random(run.seed);
    write_text_layout(run.file, run.order, random);
    return kit::finish_generator_run(run);
}
