#include "summa.hpp"

#include <mpi.h>

#include <algorithm>
#include <iterator>

#include "plan.hpp"
#include "progress.hpp"
#include "tile_grid.hpp"
#include "kernel.hpp"

namespace tilecalc {
namespace {

// One block of a panel's work: a block of one tile of C.
struct WorkBlock {
    const TileShare* tile;
    std::size_t first_row;
    std::size_t rows;
    std::size_t first_column;
    std::size_t columns;
};

// The blocks of a panel's work on this host, of the route's work-block size,
// the blocks of each tile together so that its panel of A stays in the
// shared cache. Between two blocks a process nudges its broadcasts.
std::vector<WorkBlock> work_blocks(const HostTiles& host, const kernels::Blocking& blocking) {
    std::vector<WorkBlock> blocks;
    for (const TileShare& tile : host.all()) {
        if (tile.rows == 0) continue;
        for (std::size_t column = 0; column < tile.columns; column += blocking.work_columns) {
            for (std::size_t row = 0; row < tile.rows; row += blocking.work_rows) {
                blocks.push_back({&tile, row, std::min(blocking.work_rows, tile.rows - row), column,
                                  std::min(blocking.work_columns, tile.columns - column)});
            }
        }
    }
    return blocks;
}

class Summa {
public:
    Summa(int n, const Grid& grid, const GridLines& lines, const void* a_tile, const void* b_tile,
          const HostTiles& host, kernels::Route route)
        : grid_(grid),
          own_(host.own()),
          a_tile_(static_cast<const std::byte*>(a_tile)),
          b_tile_(static_cast<const std::byte*>(b_tile)),
          host_(host),
          entry_bytes_(kernels::entry_bytes(kernels::info(route).entries)),
          blocks_(work_blocks(host, kernels::info(route).blocking)),
          panels_(panels(n, grid.rows, grid.columns,
                         static_cast<int>(kernels::panel_depth(kernels::info(route).entries)))),
          process_row_(lines.row.get()),
          process_column_(lines.column.get()),
          kernel_(route) {
        std::fill(std::begin(requests_), std::end(requests_), MPI_REQUEST_NULL);
    }

    int panel_count() const { return static_cast<int>(panels_.size()); }

    // Every tile of C += the product of every panel, the broadcasts of the
    // next panels_ahead panels in flight during each multiply. The processes
    // of a host go from panel to panel together, and within a panel each
    // takes blocks of any of their tiles until none is left: a process on a
    // slow core takes fewer.
    void run(Progress& progress) {
        const std::size_t count = panels_.size();
        for (std::size_t p = 0; p < std::min(panels_ahead, count); ++p) start_broadcasts(p);
        for (std::size_t p = 0; p < count; ++p) {
            MPI_Waitall(2, requests_of(p), MPI_STATUSES_IGNORE);
            // Now every process of the host holds panel p, and none uses
            // the buffers of panel p - 1 any more.
            host_.barrier();
            if (p + panels_ahead < count) start_broadcasts(p + panels_ahead);
            multiply(p);
            progress.panel_done(static_cast<int>(p + 1));
        }
        host_.barrier();
    }

private:
    // The owner of a panel of A copies its columns out of the tile; the owner
    // of a panel of B sends its rows, which lie together in the tile.
    // Sizes and offsets are in entries, copies and messages in bytes.
    void start_broadcasts(std::size_t p) {
        const Panel& panel = panels_[p];
        const std::size_t slot = p % panel_buffers;
        std::byte* a = own_.a[slot];
        std::byte* b = own_.b[slot];
        const std::size_t e = entry_bytes_;
        const std::size_t rows = own_.rows;
        const std::size_t columns = own_.columns;
        const std::size_t width = static_cast<std::size_t>(panel.width);
        if (grid_.column == panel.a_owner) {
            const std::size_t from = static_cast<std::size_t>(panel.first - grid_.tile_columns.first);
            for (std::size_t i = 0; i < rows; ++i) {
                std::copy_n(a_tile_ + (i * columns + from) * e, width * e, a + i * width * e);
            }
        }
        if (grid_.row == panel.b_owner) {
            const std::size_t from = static_cast<std::size_t>(panel.first - grid_.tile_rows.first);
            std::copy_n(b_tile_ + from * columns * e, width * columns * e, b);
        }
        MPI_Ibcast(a, static_cast<int>(rows * width * e), MPI_BYTE, panel.a_owner, process_row_,
                   &requests_of(p)[0]);
        MPI_Ibcast(b, static_cast<int>(width * columns * e), MPI_BYTE, panel.b_owner, process_column_,
                   &requests_of(p)[1]);
    }

    // The broadcasts of A's and B's panel p.
    MPI_Request* requests_of(std::size_t p) { return requests_ + 2 * (p % panel_buffers); }

    // Blocks of panel p, taken until none is left, testing this process's
    // broadcasts in flight in between: MPI moves a nonblocking broadcast
    // along only inside MPI calls.
    void multiply(std::size_t p) {
        const std::size_t slot = p % panel_buffers;
        const std::size_t depth = static_cast<std::size_t>(panels_[p].width);
        for (std::size_t taken = host_.take(p); taken < blocks_.size(); taken = host_.take(p)) {
            const WorkBlock& block = blocks_[taken];
            const TileShare& tile = *block.tile;
            const std::size_t e = entry_bytes_;
            kernel_.multiply_add(tile.a[slot] + block.first_row * depth * e, depth,
                                 tile.b[slot] + block.first_column * e, tile.columns,
                                 tile.c + block.first_row * tile.columns + block.first_column, tile.columns,
                                 block.rows, block.columns, depth);
            int done = 0;
            MPI_Testall(2 * panel_buffers, requests_, &done, MPI_STATUSES_IGNORE);
        }
    }

    const Grid& grid_;
    const TileShare& own_;
    const std::byte* a_tile_;
    const std::byte* b_tile_;
    const HostTiles& host_;
    std::size_t entry_bytes_;
    std::vector<WorkBlock> blocks_;
    std::vector<Panel> panels_;
    MPI_Comm process_row_;
    MPI_Comm process_column_;
    MPI_Request requests_[2 * panel_buffers];
    kernels::Kernel kernel_;
};

}  // namespace

void multiply(int n, const Grid& grid, const GridLines& lines, const void* a_tile, const void* b_tile,
              const HostTiles& host_tiles, kernels::Route route, bool shown) {
    Summa summa(n, grid, lines, a_tile, b_tile, host_tiles, route);
    Progress progress(shown, summa.panel_count());
    summa.run(progress);
    progress.finish();
}

}  // namespace tilecalc
