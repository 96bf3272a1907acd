#include "random_entry.hpp"

#include <ctime>

namespace kit {

GlibcRandom::GlibcRandom(unsigned seed) {
    if (seed == 0) seed = 1;
    // state[i] = 16807 * state[i-1] mod (2^31 - 1), by Schrage's method, in
    // the widths glibc uses.
    std::int32_t word = static_cast<std::int32_t>(seed);
    state_[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < degree; ++i) {
        const long hi = word / 127773;
        const long lo = word % 127773;
        long next = 16807 * lo - 2836 * hi;
        if (next < 0) next += 2147483647;
        word = static_cast<std::int32_t>(next);
        state_[i] = static_cast<std::uint32_t>(word);
    }
    // glibc throws away the first ten rounds of the state.
    for (int i = 0; i < 10 * degree; ++i) next();
}

unsigned seed_from_clock() { return static_cast<unsigned>(std::time(nullptr)); }

std::int32_t nonzero_random_entry(GlibcRandom& random) {
    std::int32_t entry = 0;
    while (entry == 0) entry = random_entry_from(random.next());
    return entry;
}

}  // namespace kit
