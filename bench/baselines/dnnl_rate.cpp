// dnnl_rate u8s8s32|s8s8s32 N RUNS THREADS A B C: oneDNN's 8-bit integer
// product, dnnl_gemm_u8s8s32 or dnnl_gemm_s8s8s32, on the kit's files, timed
// as peer_product.hpp says. The int32 entries are narrowed to 8 bits before
// the clock starts: for u8s8s32, A is shifted up by its smallest entry's
// distance below zero and the shift handed to oneDNN as A's offset, which it
// takes back out of the product, so A's entries may lie anywhere in a span
// of 256. Refuses entries that do not fit. THREADS is oneDNN's OpenMP threads.
#include <oneapi/dnnl/dnnl.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "peer_product.hpp"

namespace {

struct Narrowed {
    std::vector<std::uint8_t> a_unsigned;
    std::vector<std::int8_t> a_signed, b;
    std::uint8_t a_offset = 0;
};

bool fits_signed_8(const std::vector<std::int32_t>& entries) {
    const auto [low, high] = std::minmax_element(entries.begin(), entries.end());
    return *low >= -128 && *high <= 127;
}

std::vector<std::int8_t> signed_8(const std::vector<std::int32_t>& entries) {
    return std::vector<std::int8_t>(entries.begin(), entries.end());
}

Narrowed narrowed(const std::string& kind, const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b) {
    if (!fits_signed_8(b)) peer::fail("dnnl_rate: B has entries beyond -128..127");
    Narrowed result;
    result.b = signed_8(b);
    if (kind == "s8s8s32") {
        if (!fits_signed_8(a)) peer::fail("dnnl_rate: A has entries beyond -128..127");
        result.a_signed = signed_8(a);
        return result;
    }
    const auto [low, high] = std::minmax_element(a.begin(), a.end());
    const std::int64_t shift = std::max<std::int64_t>(0, -std::int64_t{*low});
    if (*high + shift > 255 || shift > 255) peer::fail("dnnl_rate: A's entries span more than 256 values");
    result.a_offset = static_cast<std::uint8_t>(shift);
    result.a_unsigned.resize(a.size());
    std::transform(a.begin(), a.end(), result.a_unsigned.begin(),
                   [shift](std::int32_t value) { return static_cast<std::uint8_t>(value + shift); });
    return result;
}

// C = A B on the leading `order` rows and columns of the n x n matrices.
void multiply(const std::string& kind, const Narrowed& inputs, long n, long order, std::vector<std::int32_t>& c) {
    const std::int32_t no_offset = 0;
    const dnnl_status_t status =
        kind == "s8s8s32"
            ? dnnl_gemm_s8s8s32('N', 'N', 'F', order, order, order, 1.0f, inputs.a_signed.data(), n, 0,
                                inputs.b.data(), n, 0, 0.0f, c.data(), n, &no_offset)
            : dnnl_gemm_u8s8s32('N', 'N', 'F', order, order, order, 1.0f, inputs.a_unsigned.data(), n,
                                inputs.a_offset, inputs.b.data(), n, 0, 0.0f, c.data(), n, &no_offset);
    if (status != dnnl_success) peer::fail("dnnl_rate: oneDNN's product failed with status " + std::to_string(status));
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "dnnl_rate u8s8s32|s8s8s32 N RUNS THREADS A B C";
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind != "u8s8s32" && kind != "s8s8s32") peer::fail(std::string("usage: ") + usage);
    const peer::Arguments arguments = peer::parse_arguments(argc, argv, 2, usage);
    const long n = arguments.n;
    omp_set_num_threads(arguments.threads);
    const Narrowed inputs = narrowed(kind, peer::read_matrix(arguments.a, n), peer::read_matrix(arguments.b, n));
    std::vector<std::int32_t> c(static_cast<std::size_t>(n * n), 0);
    multiply(kind, inputs, n, std::min(n, peer::warm_up_order), c);
    const double seconds = peer::median_seconds(arguments.runs, [&] { multiply(kind, inputs, n, n, c); });
    peer::write_matrix(arguments.c, c);
    const dnnl_version_t* version = dnnl_version();
    peer::print_figures("oneDNN " + std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                            std::to_string(version->patch),
                        kind == "s8s8s32" ? "dnnl_gemm_s8s8s32" : "dnnl_gemm_u8s8s32", n, arguments.threads,
                        seconds);
    return 0;
}
