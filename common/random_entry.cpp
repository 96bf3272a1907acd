#include "random_entry.hpp"

#include <algorithm>
#include <ctime>

namespace kit {
namespace {

constexpr std::size_t degree = 31;
constexpr std::size_t separation = 3;
constexpr std::size_t discarded = 10 * degree;

// glibc's seeding: word i is 16807 times word i-1 modulo 2^31 - 1, by
// Schrage's method, in the widths glibc uses.
std::array<std::uint32_t, degree> seeded_words(unsigned seed) {
    if (seed == 0) seed = 1;
    std::array<std::uint32_t, degree> words{};
    auto word = static_cast<std::int32_t>(seed);
    words[0] = static_cast<std::uint32_t>(word);
    for (std::size_t i = 1; i < degree; ++i) {
        const long hi = word / 127773;
        const long lo = word % 127773;
        long next = 16807 * lo - 2836 * hi;
        if (next < 0) next += 2147483647;
        word = static_cast<std::int32_t>(next);
        words[i] = static_cast<std::uint32_t>(word);
    }
    return words;
}

// A sum is a fixed linear combination, modulo 2^32, of any 31 consecutive
// sums before it. Writing s for one step along the sequence, the recurrence
// reads s^31 = s^28 + 1; the combination for the sum e steps after the
// first of the 31 is s^e reduced by it, a polynomial of degree below 31.
using StepPolynomial = std::array<std::uint32_t, degree>;

StepPolynomial times_step(const StepPolynomial& p) {
    StepPolynomial q{};
    std::copy(p.begin(), p.end() - 1, q.begin() + 1);
    q[0] += p[degree - 1];
    q[degree - separation] += p[degree - 1];
    return q;
}

StepPolynomial product(const StepPolynomial& a, const StepPolynomial& b) {
    std::array<std::uint32_t, 2 * degree - 1> full{};
    for (std::size_t i = 0; i < degree; ++i) {
        for (std::size_t j = 0; j < degree; ++j) full[i + j] += a[i] * b[j];
    }
    for (std::size_t k = full.size() - 1; k >= degree; --k) {
        full[k - degree] += full[k];
        full[k - separation] += full[k];
    }
    StepPolynomial p{};
    std::copy(full.begin(), full.begin() + degree, p.begin());
    return p;
}

StepPolynomial steps(std::uint64_t count) {
    StepPolynomial result{}, power{};
    result[0] = 1;
    power[1] = 1;
    for (; count > 0; count >>= 1) {
        if (count & 1) result = product(result, power);
        power = product(power, power);
    }
    return result;
}

}  // namespace

void to_random_entries(std::int32_t* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) values[i] = random_entry_from(values[i]);
}

GlibcRandom::GlibcRandom(unsigned seed) {
    // The 31 seeded words, read from the place where glibc adds next, are the
    // 31 sums before the first; glibc then throws away ten rounds of sums.
    const std::array<std::uint32_t, degree> words = seeded_words(seed);
    std::array<std::uint32_t, degree + discarded> sums{};
    for (std::size_t i = 0; i < degree; ++i) sums[i] = words[(separation + i) % degree];
    for (std::size_t k = degree; k < sums.size(); ++k) sums[k] = sums[k - degree] + sums[k - separation];
    std::copy(sums.end() - history, sums.end(), sums_.end() - history);
    position_ = sums_.size();
}

void GlibcRandom::refill() {
    std::copy(sums_.end() - history, sums_.end(), sums_.begin());
    std::uint32_t* x = sums_.data();
    for (std::size_t k = history; k < sums_.size(); ++k) {
        x[k] = x[k - 12] + x[k - 31] + x[k - 34] + x[k - 37] + x[k - 40];
    }
    position_ = history;
}

void GlibcRandom::fill(std::int32_t* values, std::size_t count) {
    while (count > 0) {
        if (position_ == sums_.size()) refill();
        const std::size_t run = std::min(count, sums_.size() - position_);
        for (std::size_t i = 0; i < run; ++i) values[i] = static_cast<std::int32_t>(sums_[position_ + i] >> 1);
        position_ += run;
        values += run;
        count -= run;
    }
}

void GlibcRandom::skip(std::uint64_t count) {
    const std::size_t left = sums_.size() - position_;
    if (count <= left) {
        position_ += count;
        return;
    }
    count -= left;
    if (count <= block) {
        refill();
        position_ += static_cast<std::size_t>(count);
        return;
    }
    jump(count);
}

// From the end of a block: makes the 40 sums that end `count` sums further
// on the history of an empty block.
void GlibcRandom::jump(std::uint64_t count) {
    std::array<std::uint32_t, degree> last{};
    std::copy(sums_.end() - degree, sums_.end(), last.begin());
    // The 40 sums wanted end `count` sums after the last one here, so the
    // first of them lies count - history + degree sums after the first of
    // `last`.
    StepPolynomial p = steps(count - history + degree);
    for (std::size_t d = 0; d < history; ++d) {
        std::uint32_t sum = 0;
        for (std::size_t j = 0; j < degree; ++j) sum += p[j] * last[j];
        sums_[sums_.size() - history + d] = sum;
        p = times_step(p);
    }
    position_ = sums_.size();
}

unsigned seed_from_clock() { return static_cast<unsigned>(std::time(nullptr)); }

std::int32_t nonzero_random_entry(GlibcRandom& random) {
    std::int32_t entry = 0;
    while (entry == 0) entry = random_entry_from(random.next());
    return entry;
}

}  // namespace kit
