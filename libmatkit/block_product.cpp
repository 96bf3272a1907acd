/*
 * Runs one product on matrices whose blocks already sit in each process's memory. The caller's
 * arguments are checked locally first, and whatever is wrong is handed to the collective set-up,
 * so that every process leaves with the same answer. After that the blocks are packed into the
 * run's tiles, the route is chosen from their entries, the multiply runs, and this process's tile
 * of C is written back. The run's phases depend on this order, since each uses what the one before
 * has made.
 */
#include "block_product.hpp"

#include <cstddef>
#include <cstring>

namespace matkit {
namespace {

// Why a block of `rows` x `columns` cannot be read at `data` with `stride`.
std::string block_problem(const char* name, const void* data, std::int64_t stride, std::int64_t rows,
                          std::int64_t columns, kit::ElementType type) {
    // A process may hold an empty tile, and then neither its pointer nor its stride matters, so
    // null is accepted here.
    if (rows == 0 || columns == 0) return {};
    if (data == nullptr) return std::string("no memory given for this process's block of ") + name;
    return stride_problem(std::string("this process's block of ") + name, stride, rows, columns,
                          kit::element_bytes(type));
}

// A block's rows one after another in a tile of the same entries.
void copy_block(const Operand& from, std::int64_t rows, std::int64_t columns, void* into) {
    if (rows == 0 || columns == 0) return;  // an empty tile has no memory at all
    const std::size_t width = kit::element_bytes(from.type);
    const auto row_bytes = static_cast<std::size_t>(columns) * width;
    for (std::int64_t i = 0; i < rows; ++i) {
        // The stride counts entries, not bytes, and the gaps between the caller's rows are left
        // out of the tile. For int16 rows of 3 columns with stride 5, row 1 is read at byte 10 and
        // written at byte 6.
        std::memcpy(static_cast<char*>(into) + static_cast<std::size_t>(i) * row_bytes,
                    static_cast<const char*>(from.data) + static_cast<std::size_t>(i * from.stride) * width, row_bytes);
    }
}

// This process's tile of C into the caller's block, in place of it or added
// to it, wrapping.
void copy_product(const TileShare& tile, std::int32_t* c, std::int64_t c_stride, bool accumulate) {
    for (std::size_t i = 0; i < tile.rows; ++i) {
        const std::int32_t* from = tile.c + i * tile.columns;
        // The entries between one row's columns and the next row's start are never written, so
        // whatever the caller keeps there survives.
        std::int32_t* into = c + static_cast<std::int64_t>(i) * c_stride;
        for (std::size_t j = 0; j < tile.columns; ++j) {
            // The sum is taken unsigned because signed overflow is undefined: 2147483647 + 1 comes
            // out as -2147483648.
            into[j] = accumulate ? static_cast<std::int32_t>(static_cast<std::uint32_t>(into[j]) +
                                                             static_cast<std::uint32_t>(from[j]))
                                 : from[j];
        }
    }
}

}  // namespace

std::string stride_problem(const std::string& name, std::int64_t stride, std::int64_t rows, std::int64_t columns,
                           std::size_t width) {
    const std::string apart =
        "the rows of " + name + " are " + std::to_string(stride) + (stride == 1 ? " entry" : " entries") + " apart";
    // The block has at least one column when block_problem asks, so this also turns away zero and
    // negative strides before they reach the size test below.
    if (stride < columns) return apart + ", fewer than its " + std::to_string(columns) + " columns";
    // Every offset into the matrix is then below the bound, in bytes.
    if (static_cast<__int128>(rows) * stride * static_cast<__int128>(width) > PTRDIFF_MAX) {
        return apart + ", too far for its " + std::to_string(rows) + " rows to lie in any memory";
    }
    return {};
}

Tile layout_of(const kit::Shape& shape, int rank, int processes) { return make_grid(shape, processes).tile_of(rank); }

std::string shape_problem(const kit::Shape& shape) {
    for (const std::int64_t side : {shape.m, shape.k, shape.n}) {
        if (side < 1 || side > kit::largest_side) {
            // Callers of the C API get their status from the opening words "the shape ", so they
            // must stay as status_of expects them.
            return "the shape " + std::to_string(shape.m) + " x " + std::to_string(shape.k) + " by " +
                   std::to_string(shape.k) + " x " + std::to_string(shape.n) + " has a side outside 1 to " +
                   std::to_string(kit::largest_side);
        }
    }
    return {};
}

std::string multiply_blocks(MPI_Comm comm, const std::string& refused, const kit::Shape& shape, const Operand& a,
                            const Operand& b, std::int32_t* c, std::int64_t c_stride, bool accumulate,
                            RunRecord& record) {
    const double called = MPI_Wtime();
    DistributedRun run(comm);
    int size = 0;
    MPI_Comm_size(run.comm(), &size);
    std::string problem = refused.empty() ? shape_problem(shape) : refused;
    // The grid is made only for a shape that passed; otherwise an empty tile stands in and the
    // block checks are skipped.
    const Tile tile = problem.empty() ? layout_of(shape, run.rank(), size) : Tile{};
    if (problem.empty()) {
        problem = block_problem("A", a.data, a.stride, tile.rows.count, tile.a_depth.count, a.type);
    }
    if (problem.empty()) {
        problem = block_problem("B", b.data, b.stride, tile.b_depth.count, tile.columns.count, b.type);
    }
    if (problem.empty()) {
        problem = block_problem("C", c, c_stride, tile.rows.count, tile.columns.count, kit::ElementType::int32);
    }
    // Strides and pointers stay out of the digest, as they may rightly differ between processes;
    // the sizes, types and mode may not.
    const std::uint64_t call = call_digest({shape.m, shape.k, shape.n, static_cast<std::int64_t>(a.type),
                                            static_cast<std::int64_t>(b.type), accumulate ? 1 : 0});
    // Collective, so a process with a problem must come here too: returning earlier would leave
    // the others waiting.
    if (std::string agreed = run.set_up(problem, call, shape, a.type, b.type); !agreed.empty()) return agreed;

    double phase = run.synchronized_time();
    run.record().setup_seconds = phase - called;
    // The tiles have memory only after set_up, and they must be full before choose_route, which
    // takes the ranges from them and converts them in place.
    copy_block(a, tile.rows.count, tile.a_depth.count, run.tiles().a());
    copy_block(b, tile.b_depth.count, tile.columns.count, run.tiles().b());
    if (std::string agreed = run.choose_route(""); !agreed.empty()) return agreed;
    run.record().read_seconds = run.synchronized_time() - phase;

    run.multiply({});

    // The multiply ends with a barrier, so the plain clock is enough to start this phase.
    phase = MPI_Wtime();
    copy_product(run.host_tiles().own(), c, c_stride, accumulate);
    run.record().write_seconds = run.synchronized_time() - phase;
    // The caller's record is written on success only; the earlier returns leave it as it was.
    record = run.record();
    return {};
}

}  // namespace matkit
