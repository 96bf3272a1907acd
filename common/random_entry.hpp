// The random entry rules of the generators and the generator they draw from.
#pragma once

#include <cstdint>

namespace kit {

// The largest value that glibc's rand returns.
constexpr std::int32_t rand_largest = 2147483647;

// An entry from -10 to 10, computed in double precision exactly in this order.
constexpr std::int32_t random_entry_from(std::int32_t r) {
    const double q = r / 2147483647.0;
    const double x = 20.0 * q - 10.0;
    return static_cast<std::int32_t>(x);
}

// An entry of a B list, from 0 to 10.
constexpr std::int32_t b_list_entry_from(std::int32_t r) {
    const double q = r / 2147483647.0;
    const double x = 10.0 * q;
    return static_cast<std::int32_t>(x);
}

// glibc's default generator (the additive feedback generator behind
// srand/rand, 31 words of state): the same sequence as srand(seed) followed by
// rand(), without the lock that rand takes on every call.
class GlibcRandom {
public:
    explicit GlibcRandom(unsigned seed);

    std::int32_t next() {
        state_[front_] += state_[rear_];
        const auto value = static_cast<std::int32_t>(state_[front_] >> 1);
        front_ = front_ + 1 == degree ? 0 : front_ + 1;
        rear_ = rear_ + 1 == degree ? 0 : rear_ + 1;
        return value;
    }

private:
    static constexpr int degree = 31;
    static constexpr int separation = 3;
    std::uint32_t state_[degree];
    int front_ = separation;
    int rear_ = 0;
};

// The seed of a generator run: the calendar time in whole seconds, reduced to
// an unsigned 32-bit value, as srand(time(NULL)) takes it.
unsigned seed_from_clock();

// Draws entries until one is not 0.
std::int32_t nonzero_random_entry(GlibcRandom& random);

}  // namespace kit
