// openblas_rate sgemm|dgemm N RUNS THREADS A B C: OpenBLAS's float or
// double product on the kit's files, timed as peer_product.hpp says; the
// entries are converted to floats or doubles before the clock starts.
// THREADS is OpenBLAS's own threads. The core that OpenBLAS chose for this
// processor is printed with the library's name.
#include <cblas.h>

#include <cstdint>
#include <string>
#include <vector>

#include "peer_product.hpp"

namespace {

template <typename Real>
void multiply(const std::vector<Real>& a, const std::vector<Real>& b, long n, long order, std::vector<Real>& c) {
    if constexpr (std::is_same_v<Real, float>) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, order, order, order, 1.0f, a.data(), n, b.data(), n,
                    0.0f, c.data(), n);
    } else {
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, order, order, order, 1.0, a.data(), n, b.data(), n,
                    0.0, c.data(), n);
    }
}

template <typename Real>
double timed_product(const peer::Arguments& arguments, std::vector<std::int32_t>& wrapped_c) {
    const long n = arguments.n;
    const std::vector<Real> a = peer::converted<Real>(peer::read_matrix(arguments.a, n));
    const std::vector<Real> b = peer::converted<Real>(peer::read_matrix(arguments.b, n));
    std::vector<Real> c(static_cast<std::size_t>(n * n), Real{0});
    multiply(a, b, n, std::min(n, peer::warm_up_order), c);
    const double seconds = peer::median_seconds(arguments.runs, [&] { multiply(a, b, n, n, c); });
    wrapped_c = peer::wrapped_all(c.data(), c.size());
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "openblas_rate sgemm|dgemm N RUNS THREADS A B C";
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind != "sgemm" && kind != "dgemm") peer::fail(std::string("usage: ") + usage);
    const peer::Arguments arguments = peer::parse_arguments(argc, argv, 2, usage);
    openblas_set_num_threads(arguments.threads);
    std::vector<std::int32_t> c;
    const double seconds =
        kind == "sgemm" ? timed_product<float>(arguments, c) : timed_product<double>(arguments, c);
    peer::write_matrix(arguments.c, c);
    // OPENBLAS_VERSION reads " OpenBLAS 0.3.21 ".
    const std::string version = OPENBLAS_VERSION;
    const std::size_t first = version.find_first_not_of(' '), last = version.find_last_not_of(' ');
    peer::print_figures(version.substr(first, last - first + 1) + " (" + openblas_get_corename() + ")",
                        kind == "sgemm" ? "cblas_sgemm" : "cblas_dgemm", arguments.n, arguments.threads, seconds);
    return 0;
}
