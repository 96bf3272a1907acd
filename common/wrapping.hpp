// 32-bit matrix arithmetic that wraps modulo 2^32. It is done in unsigned
// integers, where wrapping is defined, and converted back at the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit {

constexpr std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

constexpr std::int32_t wrapping_mul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Sum of a[i] * b[i] for i < n.
inline std::int32_t wrapping_dot(const std::int32_t* a, const std::int32_t* b, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += static_cast<std::uint32_t>(a[i]) * static_cast<std::uint32_t>(b[i]);
    }
    return static_cast<std::int32_t>(sum);
}

}  // namespace kit
