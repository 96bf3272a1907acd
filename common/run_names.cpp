/*
 * Derives a run's order and file names from one size text: the number is parsed from it, while the
 * names take the text itself, unparsed.
 */
#include "run_names.hpp"

#include "matrix_file.hpp"

namespace kit {

RunNames run_names(std::string_view size_text, std::string_view scratch_extension) {
    RunNames names;
    const std::string text(size_text);
    names.n = order_of(text.c_str());
    names.a = matrix_file_name("A", text, ".bin");
    names.b = matrix_file_name("B", text, ".bin");
    names.c = matrix_file_name("C", text, ".bin");
    if (!scratch_extension.empty()) names.scratch = matrix_file_name("BT", text, scratch_extension);
    return names;
}

}  // namespace kit
