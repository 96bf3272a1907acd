// flint_rate N RUNS THREADS A B C: FLINT's nmod_mat_mul modulo 2^32 on the
// kit's files, timed as peer_product.hpp says. Each int32 entry becomes its
// residue in 0..2^32-1 (one 64-bit limb) before the clock starts, and each
// residue of C goes back to int32 after it. The modulus is not prime, which
// nmod_mat_mul does not need: its classical, threaded and Strassen products
// use only additions, subtractions and multiplications reduced modulo n,
// which hold in any ring Z/nZ (primality matters only where FLINT divides:
// inverses, solving, rank). THREADS is FLINT's own threads.
#include <flint/flint.h>
#include <flint/nmod_mat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "peer_product.hpp"

namespace {

constexpr mp_limb_t modulus = mp_limb_t{1} << 32;

// A matrix of FLINT's that holds the residues of the kit's entries.
class Residues {
public:
    explicit Residues(long n) { nmod_mat_init(matrix_, n, n, modulus); }
    ~Residues() { nmod_mat_clear(matrix_); }
    Residues(const Residues&) = delete;
    Residues& operator=(const Residues&) = delete;

    void set(const std::vector<std::int32_t>& entries, long n) {
        for (long i = 0; i < n; ++i)
            for (long j = 0; j < n; ++j)
                nmod_mat_entry(matrix_, i, j) = static_cast<std::uint32_t>(entries[i * n + j]);
    }
    std::vector<std::int32_t> entries(long n) const {
        std::vector<std::int32_t> result(static_cast<std::size_t>(n * n));
        for (long i = 0; i < n; ++i)
            for (long j = 0; j < n; ++j) result[i * n + j] = peer::wrapped(nmod_mat_entry(matrix_, i, j));
        return result;
    }
    nmod_mat_struct* get() { return matrix_; }

private:
    nmod_mat_t matrix_;
};

// The product of the leading order x order blocks, into C's leading block.
void multiply_leading(Residues& a, Residues& b, Residues& c, long order) {
    nmod_mat_t a_block, b_block, c_block;
    nmod_mat_window_init(a_block, a.get(), 0, 0, order, order);
    nmod_mat_window_init(b_block, b.get(), 0, 0, order, order);
    nmod_mat_window_init(c_block, c.get(), 0, 0, order, order);
    nmod_mat_mul(c_block, a_block, b_block);
    nmod_mat_window_clear(a_block);
    nmod_mat_window_clear(b_block);
    nmod_mat_window_clear(c_block);
}

}  // namespace

int main(int argc, char** argv) {
    const peer::Arguments arguments = peer::parse_arguments(argc, argv, 1, "flint_rate N RUNS THREADS A B C");
    const long n = arguments.n;
    flint_set_num_threads(arguments.threads);
    Residues a(n), b(n), c(n);
    a.set(peer::read_matrix(arguments.a, n), n);
    b.set(peer::read_matrix(arguments.b, n), n);
    multiply_leading(a, b, c, std::min(n, peer::warm_up_order));
    const double seconds = peer::median_seconds(arguments.runs, [&] { nmod_mat_mul(c.get(), a.get(), b.get()); });
    peer::write_matrix(arguments.c, c.entries(n));
    peer::print_figures(std::string("FLINT ") + FLINT_VERSION, "nmod_mat_mul mod 2^32", n, arguments.threads,
                        seconds);
    flint_cleanup_master();
    return 0;
}
