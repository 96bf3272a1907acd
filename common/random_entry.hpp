// The random entry rules of the generators and the generator they draw from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kit {

// An entry from -10 to 10: trunc(20 * (r / 2147483647.0) - 10) in double
// precision. It is computed here as trunc(r * (20 / 2147483647.0) - 10),
// which needs no division and vectorizes, and gives the same entry for every
// r: the exact value (20r - 10M) / M, with M = 2147483647, is an integer only
// at r = 0 and r = M (M is odd and not a multiple of 5) and otherwise lies at
// least 1/M (about 5e-10) from every integer, while the two ways of rounding
// differ from it by less than 1e-14. At r = 0 and r = M both give exactly
// -10 and 10. The tests check it against the division at every boundary.
constexpr std::int32_t random_entry_from(std::int32_t r) {
    constexpr double scale = 20.0 / 2147483647.0;
    return static_cast<std::int32_t>(r * scale - 10.0);
}

// An entry of a B list, from 0 to 10, in double precision in this order.
constexpr std::int32_t b_list_entry_from(std::int32_t r) {
    const double q = r / 2147483647.0;
    const double x = 10.0 * q;
    return static_cast<std::int32_t>(x);
}

// Turns values of rand into random entries, in place.
void to_random_entries(std::int32_t* values, std::size_t count);

// glibc's default generator, the additive feedback generator behind
// srand/rand: the same sequence as srand(seed) followed by rand(), without the
// lock that rand takes on every call. Each sum is the sum 31 and 3 places
// back; rand returns it without its lowest bit.
class GlibcRandom {
public:
    explicit GlibcRandom(unsigned seed);

    std::int32_t next() {
        if (position_ == sums_.size()) refill();
        return static_cast<std::int32_t>(sums_[position_++] >> 1);
    }

    // The next `count` values, as many calls of next() would give them.
    void fill(std::int32_t* values, std::size_t count);

    // Moves past the next `count` values without making them, in a time that
    // grows with the logarithm of `count` only.
    void skip(std::uint64_t count);

private:
    // Sums are made a block at a time from the 40 before them, by the
    // recurrence unrolled to x[k] = x[k-12] + x[k-31] + x[k-34] + x[k-37] +
    // x[k-40]. Its shortest distance, 12, lets the compiler vectorize it
    // without loads that wait on the stores just before them.
    static constexpr std::size_t history = 40;
    static constexpr std::size_t block = 4096;
    void refill();
    void jump(std::uint64_t count);

    std::array<std::uint32_t, history + block> sums_;
    std::size_t position_;
};

// The seed of a generator run: the calendar time in whole seconds, reduced to
// an unsigned 32-bit value, as srand(time(NULL)) takes it.
unsigned seed_from_clock();

// Draws entries until one is not 0.
std::int32_t nonzero_random_entry(GlibcRandom& random);

}  // namespace kit
