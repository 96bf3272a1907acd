/*
 * Binds a route's function to one set of packing buffers and to the offset and group limit derived
 * once from the operands' ranges, then passes them along with each product.
 */
#include "kernel.hpp"

#include <stdexcept>
#include <string>

#include "byte_pairs.hpp"

namespace matkit::kernels {

// An empty A has lowest at INT32_MAX, so its offset is set to 0 instead.
Kernel::Kernel(Route route, OperandRanges ranges)
    : multiply_add_(info(route).multiply_add),
      a_offset_(is_empty(ranges.a) ? 0 : ranges.a.lowest),
      int16_groups_(int16_sum_groups(ranges)),
      packed_a_(new std::uint32_t[packed_a_words(route)]),
      packed_b_(new std::uint32_t[packed_b_words(route)]),
      corrections_(new std::uint32_t[correction_words(route)]) {
    // A byte-pair route whose sums could not take one group before they must
    // be widened would never get on with the depth.
    if (info(route).product == LaneProduct::byte_pairs && int16_groups_ == 0) {
        throw std::invalid_argument(std::string(info(route).name) + " cannot take these entries' ranges");
    }
}

std::size_t Kernel::buffer_bytes(Route route) {
    // Four bytes a word: portable needs 4 * (30720 + 131072 + 512) = 649216.
    return 4 * (packed_a_words(route) + packed_b_words(route) + correction_words(route));
}

void Kernel::multiply_add(const void* a, std::size_t a_stride, const void* b, std::size_t b_stride, std::int32_t* c,
                          std::size_t c_stride, std::size_t m, std::size_t n, std::size_t k) {
    // Calls share these buffers, so concurrent products need a Kernel each.
    multiply_add_({a, a_stride, b, b_stride, c, c_stride, m, n, k, a_offset_, int16_groups_},
                  {packed_a_.get(), packed_b_.get(), corrections_.get()});
}

}  // namespace matkit::kernels
