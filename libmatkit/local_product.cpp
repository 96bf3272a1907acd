#include "local_product.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "dispatch.hpp"
#include "entry_conversion.hpp"
#include "kernel.hpp"
#include "mapped_memory.hpp"
#include "route_choice.hpp"

namespace matkit {
namespace {

// Why a matrix of `rows` x `columns` cannot be read at `data` with `stride`.
std::string operand_problem(const char* name, const void* data, std::int64_t stride, std::int64_t rows,
                            std::int64_t columns, kit::ElementType type) {
    if (data == nullptr) return std::string("no memory given for ") + name;
    return stride_problem(name, stride, rows, columns, kit::element_bytes(type));
}

// Runs work() on `count` threads, the calling one among them. work takes
// its pieces from a counter that it shares, so that should the system
// refuse a thread, the threads that there are take every piece. What one
// of them throws (memory it could not have) is thrown again once all have
// ended.
template <class Work>
void on_threads(std::size_t count, const Work& work) {
    std::exception_ptr failure;
    std::mutex failing;
    const auto guarded_work = [&] {
        try {
            work();
        } catch (...) {
            const std::lock_guard lock(failing);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 1; t < count; ++t) helpers.emplace_back(guarded_work);
    } catch (const std::exception&) {
        // No thread, or no room to hold one: fewer threads do the work.
    }
    guarded_work();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

// Rows [first, end) of an operand.
struct RowPiece {
    std::size_t first;
    std::size_t end;
};

// each(part) for the parts of a pass over `rows` rows, shared among the
// threads, a few parts each, which even out the threads' speeds.
template <class Each>
void for_each_row_piece(std::int64_t rows, std::size_t threads, const Each& each) {
    const auto all = static_cast<std::size_t>(rows);
    const std::size_t pieces = std::min(all, threads == 1 ? 1 : 4 * threads);
    std::atomic<std::size_t> next{0};
    on_threads(std::min(threads, pieces), [&] {
        for (std::size_t piece = next++; piece < pieces; piece = next++) {
            each(RowPiece{all * piece / pieces, all * (piece + 1) / pieces});
        }
    });
}

const void* row_of(const Operand& operand, std::size_t row) {
    return static_cast<const char*>(operand.data) +
           row * static_cast<std::size_t>(operand.stride) * kit::element_bytes(operand.type);
}

kernels::EntryRange range_of_rows(const Operand& operand, std::int64_t rows, std::int64_t columns,
                                  std::size_t threads) {
    kernels::EntryRange range;
    std::mutex combining;
    for_each_row_piece(rows, threads, [&](RowPiece part) {
        kernels::EntryRange part_range;
        for (std::size_t i = part.first; i < part.end; ++i) {
            part_range = kernels::combined(part_range, range_of(operand.type, row_of(operand, i),
                                                                static_cast<std::size_t>(columns)));
        }
        const std::lock_guard lock(combining);
        range = kernels::combined(range, part_range);
    });
    return range;
}

// An operand in the route's entries: the caller's own memory where its
// entries already are of that width (they fit the route, so their bytes are
// the route's), otherwise a dense copy converted.
class RouteOperand {
public:
    RouteOperand(const Operand& operand, std::int64_t rows, std::int64_t columns, kernels::EntryType type,
                 std::size_t threads) {
        if (kit::element_bytes(operand.type) == kernels::entry_bytes(type)) {
            data_ = operand.data;
            stride_ = static_cast<std::size_t>(operand.stride);
            return;
        }
        // Mapped memory, its pages taken in one call (large ones where the
        // kernel has them): a fault per small page, as fresh heap memory
        // takes them while it is written, costs as much as the conversion.
        const std::size_t row_bytes = static_cast<std::size_t>(columns) * kernels::entry_bytes(type);
        if (!copy_.map(static_cast<std::size_t>(rows) * row_bytes).empty()) throw std::bad_alloc();
        auto* copy = static_cast<std::byte*>(copy_.data());
        for_each_row_piece(rows, threads, [&](RowPiece part) {
            convert_rows(row_of(operand, part.first), static_cast<std::size_t>(operand.stride), operand.type,
                         part.end - part.first, static_cast<std::size_t>(columns), type,
                         copy + part.first * row_bytes);
        });
        data_ = copy;
        stride_ = static_cast<std::size_t>(columns);
    }

    const std::byte* at(std::size_t row, std::size_t column, std::size_t width) const {
        return static_cast<const std::byte*>(data_) + (row * stride_ + column) * width;
    }
    std::size_t stride() const { return stride_; }

private:
    MappedMemory copy_;
    const void* data_ = nullptr;
    std::size_t stride_ = 0;
};

struct Block {
    std::size_t first_row;
    std::size_t rows;
    std::size_t first_column;
    std::size_t columns;
};

// The blocks of C that the threads take from one counter. Each block packs
// its columns of B again, so one thread takes the whole of C, where the
// kernel's own blocking packs B once. Threads take blocks of a work block's
// size while there are a few for each of them, which evens out their speeds
// at the end; a product too small for that is cut into smaller blocks, down
// to a few register blocks a side, rather than leave threads idle.
std::vector<Block> blocks_of(const kit::Shape& shape, const kernels::Blocking& blocking, std::size_t threads) {
    const auto m = static_cast<std::size_t>(shape.m);
    const auto n = static_cast<std::size_t>(shape.n);
    if (threads == 1) return {{0, m, 0, n}};
    std::size_t band = std::min(blocking.work_rows, kernels::parts(m, blocking.mr) * blocking.mr);
    std::size_t width = std::min(blocking.work_columns, kernels::parts(n, blocking.nr) * blocking.nr);
    const std::size_t enough = 4 * threads;
    const std::size_t least_band = 8 * blocking.mr;
    const std::size_t least_width = 4 * blocking.nr;
    while (kernels::parts(m, band) * kernels::parts(n, width) < enough) {
        const bool band_can = band / 2 >= least_band;
        const bool width_can = width / 2 >= least_width;
        if (band_can && (band >= width || !width_can)) {
            band = kernels::halved(band, blocking.mr);
        } else if (width_can) {
            width = kernels::halved(width, blocking.nr);
        } else {
            break;
        }
    }
    std::vector<Block> blocks;
    for (std::size_t column = 0; column < n; column += width) {
        for (std::size_t row = 0; row < m; row += band) {
            blocks.push_back({row, std::min(band, m - row), column, std::min(width, n - column)});
        }
    }
    return blocks;
}

}  // namespace

int default_threads() {
    cpu_set_t cpus;
    // A machine of more CPUs than a cpu_set_t holds refuses the call: all its
    // CPUs then.
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) {
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    return std::max(1, CPU_COUNT(&cpus));
}

std::string multiply_local(const kit::Shape& shape, const Operand& a, const Operand& b, std::int32_t* c,
                           std::int64_t c_stride, bool accumulate, int threads) {
    std::string problem = shape_problem(shape);
    if (problem.empty()) problem = operand_problem("A", a.data, a.stride, shape.m, shape.k, a.type);
    if (problem.empty()) problem = operand_problem("B", b.data, b.stride, shape.k, shape.n, b.type);
    if (problem.empty()) problem = operand_problem("C", c, c_stride, shape.m, shape.n, kit::ElementType::int32);
    if (problem.empty() && threads < 0) problem = "a count of threads below 0: " + std::to_string(threads);
    if (!problem.empty()) return problem;

    const std::size_t asked = threads == 0 ? static_cast<std::size_t>(default_threads()) : static_cast<std::size_t>(threads);
    const kernels::RouteSet runnable = kernels::runnable_routes();
    const OperandRanges ranges{range_of_rows(a, shape.m, shape.k, asked), range_of_rows(b, shape.k, shape.n, asked)};
    const kernels::RouteChoice choice = choose_route(ranges, {runnable, runnable}, kernels::forced_route_name());
    if (!choice.problem.empty()) return choice.problem;
    const kernels::RouteInfo& route = kernels::info(choice.route);
    const std::size_t width = kernels::entry_bytes(route.entries);
    const RouteOperand a_entries(a, shape.m, shape.k, route.entries, asked);
    const RouteOperand b_entries(b, shape.k, shape.n, route.entries, asked);

    const std::vector<Block> blocks = blocks_of(shape, route.blocking, asked);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        kernels::Kernel kernel(choice.route, ranges);
        for (std::size_t taken = next++; taken < blocks.size(); taken = next++) {
            const Block& block = blocks[taken];
            std::int32_t* corner = c + static_cast<std::int64_t>(block.first_row) * c_stride +
                                   static_cast<std::int64_t>(block.first_column);
            for (std::size_t i = 0; !accumulate && i < block.rows; ++i) {
                std::fill_n(corner + static_cast<std::int64_t>(i) * c_stride, block.columns, 0);
            }
            kernel.multiply_add(a_entries.at(block.first_row, 0, width), a_entries.stride(),
                                b_entries.at(0, block.first_column, width), b_entries.stride(), corner,
                                static_cast<std::size_t>(c_stride), block.rows, block.columns,
                                static_cast<std::size_t>(shape.k));
        }
    };
    on_threads(std::min(asked, blocks.size()), work);
    return {};
}

}  // namespace matkit
