// A stdio stream that closes itself.
#pragma once

#include <cstdio>
#include <memory>

namespace kit {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace kit
