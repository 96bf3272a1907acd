// The file names of a run, all made by one rule from the size text.
#pragma once

#include <string>
#include <string_view>

namespace kit {

struct RunNames {
    int n = 0;            // the order, as atoi reads the size text
    std::string a, b, c;  // "A" + size text + ".bin", and so on
    std::string scratch;  // "BT" + size text + the scratch extension; empty without one
};

// The size text goes into every name exactly as typed: "007" names A007.bin.
RunNames run_names(std::string_view size_text, std::string_view scratch_extension = {});

}  // namespace kit
