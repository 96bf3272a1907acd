// libmatkit for C++: the C API of matkit.h and matkit_mpi.h with the entry
// types deduced, the options as a struct of std::function, and an error as
// an exception, matkit::Error, which carries the call's status and its line.
// That is this API's one way of reporting an error; the C API's functions
// return them instead, and may be called from C++ as well.
//
// Define MATKIT_NO_MPI before including this header to leave out the
// distributed calls, and mpi.h with them.
#ifndef MATKIT_MATKIT_HPP
#define MATKIT_MATKIT_HPP

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "matkit/matkit.h"
#ifndef MATKIT_NO_MPI
#include "matkit/matkit_mpi.h"
#endif

namespace matkit {

// A failed call: status() is the C API's status, what() its line.
class Error : public std::runtime_error {
public:
    Error(int status, const std::string& line) : std::runtime_error(line), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

namespace detail {

inline void check(int status) {
    if (status != MATKIT_OK) throw Error(status, matkit_last_error());
}

template <typename T>
constexpr matkit_type type_of() {
    static_assert(sizeof(T) == 0, "the entries of A and B are std::int8_t, std::uint8_t, std::int16_t, "
                                  "std::uint16_t or std::int32_t");
    return MATKIT_INT32;
}
template <>
constexpr matkit_type type_of<std::int8_t>() { return MATKIT_INT8; }
template <>
constexpr matkit_type type_of<std::uint8_t>() { return MATKIT_UINT8; }
template <>
constexpr matkit_type type_of<std::int16_t>() { return MATKIT_INT16; }
template <>
constexpr matkit_type type_of<std::uint16_t>() { return MATKIT_UINT16; }
template <>
constexpr matkit_type type_of<std::int32_t>() { return MATKIT_INT32; }

}  // namespace detail

enum class Mode { overwrite = MATKIT_OVERWRITE, accumulate = MATKIT_ACCUMULATE };

inline std::string version() { return matkit_version(); }

inline int default_threads() { return matkit_default_threads(); }

// C (m x n) = A (m x k) x B (k x n), or += it, each row-major with its
// leading dimension, on `threads` threads (0: default_threads()).
template <typename A, typename B>
void multiply(std::int64_t m, std::int64_t n, std::int64_t k, const A* a, std::int64_t lda, const B* b,
              std::int64_t ldb, std::int32_t* c, std::int64_t ldc, Mode mode = Mode::overwrite, int threads = 0) {
    detail::check(matkit_multiply(m, n, k, detail::type_of<A>(), a, lda, detail::type_of<B>(), b, ldb, c, ldc,
                                  static_cast<matkit_mode>(mode), threads));
}

#ifndef MATKIT_NO_MPI

using Block = matkit_block;
using Layout = matkit_layout;
using Run = matkit_run;

// The blocks of A, B and C that the calling rank of `comm` holds.
inline Layout layout_of(MPI_Comm comm, std::int64_t m, std::int64_t n, std::int64_t k) {
    Layout layout{};
    detail::check(matkit_layout_of(comm, m, n, k, &layout));
    return layout;
}

// Collective over `comm`: this rank's block of C = its part of A x B, or += it.
template <typename A, typename B>
void multiply(MPI_Comm comm, std::int64_t m, std::int64_t n, std::int64_t k, const A* a, std::int64_t lda,
              const B* b, std::int64_t ldb, std::int32_t* c, std::int64_t ldc, Mode mode = Mode::overwrite) {
    detail::check(matkit_multiply_distributed(comm, m, n, k, detail::type_of<A>(), a, lda, detail::type_of<B>(), b,
                                              ldb, c, ldc, static_cast<matkit_mode>(mode)));
}

// What a product of files is asked besides its paths (matkit_file_options).
// What a callback throws leaves multiply_files once every rank has ended
// the call, so that no rank waits for one that has left it.
struct FileOptions {
    std::int64_t m = 0, k = 0, n = 0;
    bool order_prefix = false;
    int repeat = 1;
    std::function<void(const Run&)> planned;
    std::function<void()> multiplying;
    std::function<void(std::int64_t done, std::int64_t panels)> panel_done;
};

// What a product of files did, with the time of each multiply.
struct FileRun {
    Run run;
    std::vector<double> multiply_seconds;
};

// Collective over `comm`: C = A x B for the matrix files at these paths.
inline FileRun multiply_files(MPI_Comm comm, const std::string& a, const std::string& b, const std::string& c,
                              const FileOptions& options = {}) {
    struct Context {
        const FileOptions& options;
        std::exception_ptr thrown;

        // Runs a callback, keeping the first exception instead of letting it
        // leave the call midway.
        void call(const std::function<void()>& callback) {
            if (thrown) return;
            try {
                callback();
            } catch (...) {
                thrown = std::current_exception();
            }
        }
    };
    Context context{options, nullptr};
    FileRun result{};
    result.multiply_seconds.resize(static_cast<std::size_t>(options.repeat < 1 ? 1 : options.repeat));
    matkit_file_options given{};
    given.m = options.m;
    given.k = options.k;
    given.n = options.n;
    given.order_prefix = options.order_prefix ? 1 : 0;
    given.repeat = options.repeat;
    given.multiply_seconds = result.multiply_seconds.data();
    given.context = &context;
    if (options.planned) {
        given.planned = [](const matkit_run* run, void* raw) {
            auto* context = static_cast<Context*>(raw);
            context->call([&] { context->options.planned(*run); });
        };
    }
    if (options.multiplying) {
        given.multiplying = [](void* raw) {
            auto* context = static_cast<Context*>(raw);
            context->call([&] { context->options.multiplying(); });
        };
    }
    if (options.panel_done) {
        given.panel_done = [](std::int64_t done, std::int64_t panels, void* raw) {
            auto* context = static_cast<Context*>(raw);
            context->call([&] { context->options.panel_done(done, panels); });
        };
    }
    const int status = matkit_multiply_files(comm, a.c_str(), b.c_str(), c.c_str(), &given, &result.run);
    if (context.thrown) std::rethrow_exception(context.thrown);
    detail::check(status);
    return result;
}

#endif

}  // namespace matkit

#endif
