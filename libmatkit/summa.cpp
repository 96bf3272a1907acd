#include "summa.hpp"

#include <mpi.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "kernel.hpp"
#include "mpi_handle.hpp"
#include "plan.hpp"
#include "tile_grid.hpp"

namespace matkit {
namespace {

// One block of a panel's work: a block of one tile of C, and the tiles whose
// copies of the panels it reads.
struct WorkBlock {
    const TileShare* tile;
    const TileShare* a_from;
    const TileShare* b_from;
    std::size_t first_row;
    std::size_t rows;
    std::size_t first_column;
    std::size_t columns;
};

std::size_t cells(const WorkBlock& block) { return block.rows * block.columns; }

// The larger blocks first, keeping the order of those of one size.
void largest_first(std::vector<WorkBlock>& blocks) {
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const WorkBlock& x, const WorkBlock& y) { return cells(x) > cells(y); });
}

// A block as up to four, its rows and its columns halved at whole register
// blocks.
void append_quarters(const WorkBlock& block, const kernels::Blocking& blocking, std::vector<WorkBlock>& quarters) {
    const std::size_t band = std::min(block.rows, kernels::halved(block.rows, blocking.mr));
    const std::size_t width = std::min(block.columns, kernels::halved(block.columns, blocking.nr));
    for (std::size_t row = 0; row < block.rows; row += band) {
        for (std::size_t column = 0; column < block.columns; column += width) {
            quarters.push_back({block.tile, block.a_from, block.b_from, block.first_row + row,
                                std::min(band, block.rows - row), block.first_column + column,
                                std::min(width, block.columns - column)});
        }
    }
}

// Every process of a grid's row receives the same panel of A, and of a column
// the same panel of B. The host's blocks of a row's tiles all read the first
// of those tiles' copies, and of a column's the first: read from a copy for
// each process, the panels of 15 processes at n = 4000 took all of the
// shared cache.
const TileShare& first_on_rows(const std::vector<TileShare>& tiles, const TileShare& tile) {
    return *std::find_if(tiles.begin(), tiles.end(), [&](const TileShare& other) {
        return other.first_row == tile.first_row && other.rows == tile.rows;
    });
}
const TileShare& first_on_columns(const std::vector<TileShare>& tiles, const TileShare& tile) {
    return *std::find_if(tiles.begin(), tiles.end(), [&](const TileShare& other) {
        return other.first_column == tile.first_column && other.columns == tile.columns;
    });
}

// The blocks of a panel's work on this host, of the route's work-block size,
// in the order the processes take them. Every process waits at the end of a
// panel for the one that took the last block, so the larger blocks come
// first, and the last ones, as many as the host has processes, are quartered:
// at n = 4000 on 15 processes, whole blocks to the end kept them waiting a
// tenth of the multiply. Between two blocks a process nudges its broadcasts.
std::vector<WorkBlock> work_blocks(const HostTiles& host, const kernels::Blocking& blocking) {
    std::vector<WorkBlock> blocks;
    for (const TileShare& tile : host.all()) {
        if (tile.rows == 0) continue;
        const TileShare* a_from = &first_on_rows(host.all(), tile);
        const TileShare* b_from = &first_on_columns(host.all(), tile);
        for (std::size_t column = 0; column < tile.columns; column += blocking.work_columns) {
            for (std::size_t row = 0; row < tile.rows; row += blocking.work_rows) {
                blocks.push_back({&tile, a_from, b_from, row, std::min(blocking.work_rows, tile.rows - row), column,
                                  std::min(blocking.work_columns, tile.columns - column)});
            }
        }
    }
    largest_first(blocks);
    const std::size_t processes = host.all().size();
    if (processes == 1) return blocks;
    const std::size_t whole = blocks.size() - std::min(blocks.size(), processes);
    std::vector<WorkBlock> quarters;
    for (std::size_t i = whole; i < blocks.size(); ++i) append_quarters(blocks[i], blocking, quarters);
    largest_first(quarters);
    blocks.resize(whole);
    blocks.insert(blocks.end(), quarters.begin(), quarters.end());
    return blocks;
}

// The MPI type of one entry of a route's width.
MPI_Datatype entry_type(std::size_t bytes) {
    return bytes == 1 ? MPI_INT8_T : bytes == 2 ? MPI_INT16_T : MPI_INT32_T;
}

// `count` entries of `etype` as one element, so that a panel of any size
// moves in an int count of them.
kit::Datatype run_of(std::int64_t count, MPI_Datatype etype) {
    MPI_Datatype run;
    MPI_Type_contiguous(static_cast<int>(count), etype, &run);
    return kit::committed(run);
}

class Summa {
public:
    Summa(const Grid& grid, const Tile& tile, const GridLines& lines, const void* a_tile, const void* b_tile,
          const HostTiles& host, kernels::Route route, const kernels::OperandRanges& ranges)
        : grid_(grid),
          tile_(tile),
          own_(host.own()),
          a_tile_(static_cast<const std::byte*>(a_tile)),
          b_tile_(static_cast<const std::byte*>(b_tile)),
          host_(host),
          entry_bytes_(kernels::entry_bytes(kernels::info(route).entries)),
          etype_(entry_type(entry_bytes_)),
          depth_(static_cast<std::int64_t>(kernels::panel_depth(kernels::info(route).entries))),
          blocks_(work_blocks(host, kernels::info(route).blocking)),
          b_row_(run_of(std::max<std::int64_t>(tile.columns.count, 1), etype_)),
          process_row_(lines.row.get()),
          process_column_(lines.column.get()),
          kernel_(route, ranges) {
        std::fill(std::begin(requests_), std::end(requests_), MPI_REQUEST_NULL);
    }

    // Every tile of C += the product of every panel, the broadcasts of the
    // next panels_ahead panels in flight during each multiply. The processes
    // of a host go from panel to panel together, and within a panel each
    // takes blocks of any of their tiles until none is left: a process on a
    // slow core takes fewer.
    void run(const PanelDone& panel_done) {
        const std::int64_t count = panel_count(grid_.shape.k, grid_.rows, grid_.columns, depth_);
        // The counters start from zero, after an earlier multiply too; the
        // others take from them only after the first barrier below.
        if (host_.first()) {
            for (std::int64_t p = 0; p < static_cast<std::int64_t>(panel_buffers); ++p) host_.restart(p);
        }
        for (std::int64_t p = 0; p < std::min<std::int64_t>(panels_ahead, count); ++p) start_broadcasts(p);
        for (std::int64_t p = 0; p < count; ++p) {
            MPI_Waitall(2, requests_of(p), MPI_STATUSES_IGNORE);
            // Now every process of the host holds panel p, and none uses
            // the buffers or the counter of panel p - 1 any more: they go to
            // panel p + panels_ahead.
            host_.barrier();
            if (p > 0 && host_.first()) host_.restart(p - 1);
            if (p + static_cast<std::int64_t>(panels_ahead) < count) start_broadcasts(p + panels_ahead);
            multiply(p);
            if (panel_done) panel_done(p + 1, count);
        }
        host_.barrier();
    }

private:
    static std::size_t slot(std::int64_t p) { return static_cast<std::size_t>(p) % panel_buffers; }

    // The panels start one after another, so each is found from the end of
    // the one before it.
    const Panel& panel(std::int64_t p) { return panels_[slot(p)]; }
    void find_panel(std::int64_t p) {
        const std::int64_t first = p == 0 ? 0 : panels_[slot(p - 1)].first + panels_[slot(p - 1)].width;
        panels_[slot(p)] = panel_at(first, grid_.shape.k, grid_.rows, grid_.columns, depth_);
    }

    // The owner of a panel of A copies its columns out of the tile; the owner
    // of a panel of B sends its rows, which lie together in the tile. A panel
    // of A moves as rows of its width, one of B as rows of the tile.
    void start_broadcasts(std::int64_t p) {
        find_panel(p);
        const Panel& current = panel(p);
        std::byte* a = own_.a[slot(p)];
        std::byte* b = own_.b[slot(p)];
        const std::size_t e = entry_bytes_;
        const std::size_t rows = own_.rows;
        const std::size_t columns = own_.columns;
        const auto width = static_cast<std::size_t>(current.width);
        if (tile_.column == current.a_owner) {
            const auto from = static_cast<std::size_t>(current.first - tile_.a_depth.first);
            const auto tile_width = static_cast<std::size_t>(tile_.a_depth.count);
            for (std::size_t i = 0; i < rows; ++i) {
                std::copy_n(a_tile_ + (i * tile_width + from) * e, width * e, a + i * width * e);
            }
        }
        if (tile_.row == current.b_owner) {
            const auto from = static_cast<std::size_t>(current.first - tile_.b_depth.first);
            std::copy_n(b_tile_ + from * columns * e, width * columns * e, b);
        }
        a_rows_[slot(p)] = run_of(current.width, etype_);
        MPI_Ibcast(a, static_cast<int>(rows), a_rows_[slot(p)].get(), current.a_owner, process_row_,
                   &requests_of(p)[0]);
        MPI_Ibcast(b, static_cast<int>(columns > 0 ? width : 0), b_row_.get(), current.b_owner, process_column_,
                   &requests_of(p)[1]);
    }

    // The broadcasts of A's and B's panel p.
    MPI_Request* requests_of(std::int64_t p) { return requests_ + 2 * slot(p); }

    // Blocks of panel p, taken until none is left, testing this process's
    // broadcasts in flight in between: MPI moves a nonblocking broadcast
    // along only inside MPI calls.
    void multiply(std::int64_t p) {
        const std::size_t depth = static_cast<std::size_t>(panel(p).width);
        for (std::size_t taken = host_.take(p); taken < blocks_.size(); taken = host_.take(p)) {
            const WorkBlock& block = blocks_[taken];
            const TileShare& tile = *block.tile;
            const std::size_t e = entry_bytes_;
            kernel_.multiply_add(block.a_from->a[slot(p)] + block.first_row * depth * e, depth,
                                 block.b_from->b[slot(p)] + block.first_column * e, tile.columns,
                                 tile.c + block.first_row * tile.columns + block.first_column, tile.columns,
                                 block.rows, block.columns, depth);
            int done = 0;
            MPI_Testall(2 * panel_buffers, requests_, &done, MPI_STATUSES_IGNORE);
        }
    }

    const Grid& grid_;
    const Tile& tile_;
    const TileShare& own_;
    const std::byte* a_tile_;
    const std::byte* b_tile_;
    const HostTiles& host_;
    std::size_t entry_bytes_;
    MPI_Datatype etype_;
    std::int64_t depth_;
    std::vector<WorkBlock> blocks_;
    Panel panels_[panel_buffers] = {};
    kit::Datatype a_rows_[panel_buffers];
    kit::Datatype b_row_;
    MPI_Comm process_row_;
    MPI_Comm process_column_;
    MPI_Request requests_[2 * panel_buffers];
    kernels::Kernel kernel_;
};

}  // namespace

void summa_multiply(const Grid& grid, const Tile& tile, const GridLines& lines, const void* a_tile,
                    const void* b_tile, const HostTiles& host_tiles, kernels::Route route,
                    const kernels::OperandRanges& ranges, const PanelDone& panel_done) {
    Summa summa(grid, tile, lines, a_tile, b_tile, host_tiles, route, ranges);
    summa.run(panel_done);
}

}  // namespace matkit
