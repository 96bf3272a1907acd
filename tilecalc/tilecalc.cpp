// tilecalc: C = A x B with C divided into tiles over a two-dimensional grid
// of processes.
//
// The grid is MPI_Dims_create's for the process count. Every process owns
// the same rows and columns of A, B and C, reads its tiles of A and B with
// one collective read each, and writes its tile of C with one collective
// write. The product runs over panels of the depth: for each panel, the
// process column that holds those columns of A broadcasts them along every
// process row, the process row that holds those rows of B broadcasts them
// along every process column, and every process adds the product of the two
// panels to its tile of C with the local kernel. The broadcasts of the next
// panels are under way while the current one is multiplied.
#include <mpi.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host_share.hpp"
#include "matrix_file.hpp"
#include "mpi_kit.hpp"
#include "output_file.hpp"
#include "problem.hpp"
#include "run_names.hpp"
#include "dispatch.hpp"
#include "kernel.hpp"
#include "tile_grid.hpp"

namespace {

constexpr const char* program = "tilecalc";

// n*n must fit the int count of a single read of a one-process tile.
constexpr int largest_order = 46340;

namespace kernels = tilecalc::kernels;

// The depth of a panel of int32 entries.
constexpr int panel_depth = static_cast<int>(kernels::panel_depth(kernels::EntryType::int32));

// Panels whose broadcasts are under way while one is multiplied, and so the
// panels that a process holds at a time.
constexpr std::size_t panels_ahead = 2;
constexpr std::size_t panel_buffers = panels_ahead + 1;

// Progress is shown only on runs whose multiply lasts longer than this.
constexpr double quiet_seconds = 2.0;

// What every process can tell alike from its command line.
std::string start_problem(int argc, const kit::RunNames& names) {
    if (argc < 2) return "no size given; usage: mpirun -np N tilecalc SIZE";
    if (names.n < 1 || names.n > largest_order) {
        return "size " + std::to_string(names.n) + " is outside 1 to " + std::to_string(largest_order);
    }
    return {};
}

// Every process reads A and B and writes C, so each looks at them itself: on
// a cluster its host may not see what rank 0 sees. Nothing is changed.
std::string files_problem(const kit::RunNames& names, int rank) {
    std::string problem = kit::input_matrix_problem(names.a, names.n);
    if (problem.empty()) problem = kit::input_matrix_problem(names.b, names.n);
    if (problem.empty()) problem = kit::replaceable_output_problem(names.c);
    if (problem.empty()) problem = kit::same_file_problem(names.c, {names.a, names.b});
    return kit::seen_on_process(rank, problem);
}

// The process grid and this process's place in it: rows of C go to the grid's
// rows, columns to its columns. The same rows and columns of A and B are
// this process's tiles of them.
struct Grid {
    int rows = 1;
    int columns = 1;
    int row = 0;
    int column = 0;
    tilecalc::Range tile_rows{};
    tilecalc::Range tile_columns{};
};

// MPI_Dims_create's grid, as square as the count allows: 12 gives 4 x 3, a
// prime count p gives p x 1, so that every process has a tile.
Grid make_grid(int n, int rank, int processes) {
    int dims[2] = {0, 0};
    MPI_Dims_create(processes, 2, dims);
    Grid grid;
    grid.rows = dims[0];
    grid.columns = dims[1];
    grid.row = rank / grid.columns;
    grid.column = rank % grid.columns;
    grid.tile_rows = tilecalc::block_range(n, grid.rows, grid.row);
    grid.tile_columns = tilecalc::block_range(n, grid.columns, grid.column);
    return grid;
}

// The widest panel that any process receives: panels never cross an owner.
int widest_panel(int n, const Grid& grid) {
    int widest = 0;
    for (const auto& panel : tilecalc::panels(n, grid.rows, grid.columns, panel_depth)) {
        widest = std::max(widest, panel.width);
    }
    return widest;
}

// The ints of a process's tile of C and of its panels of A and B (one being
// multiplied, the others on their way): what it keeps where the processes of
// its host can reach it.
std::size_t share_ints(const Grid& grid, std::size_t depth) {
    const auto rows = static_cast<std::size_t>(grid.tile_rows.count);
    const auto columns = static_cast<std::size_t>(grid.tile_columns.count);
    return rows * columns + panel_buffers * depth * (rows + columns);
}

// The tiles of A, B and C, the panels and the kernel's packing buffers, in
// bytes.
std::int64_t bytes_needed(int n, const Grid& grid, kernels::Route route) {
    const auto rows = static_cast<std::size_t>(grid.tile_rows.count);
    const auto columns = static_cast<std::size_t>(grid.tile_columns.count);
    const std::size_t ints = 2 * rows * columns + share_ints(grid, static_cast<std::size_t>(widest_panel(n, grid)));
    return static_cast<std::int64_t>(4 * ints + kernels::Kernel::buffer_bytes(route));
}

// Bytes that this host can still give: the kernel's estimate of memory
// available without swapping, lowered to what a memory cgroup leaves.
std::int64_t available_bytes() {
    std::int64_t available = INT64_MAX;
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        long long kib = 0;
        if (std::sscanf(line.c_str(), "MemAvailable: %lld kB", &kib) == 1) available = kib * 1024;
    }
    std::ifstream limit("/sys/fs/cgroup/memory.max");
    std::ifstream current("/sys/fs/cgroup/memory.current");
    std::int64_t limit_bytes = 0;
    std::int64_t current_bytes = 0;
    if (limit >> limit_bytes && current >> current_bytes) {
        available = std::min(available, limit_bytes - current_bytes);
    }
    return available;
}

std::string gigabytes(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

// The processes of one host share its memory: each compares what all of
// them need together with what the host has left, before any allocation.
std::string memory_problem(int n, const Grid& grid, const tilecalc::HostCommunicator& host, kernels::Route route,
                           int rank) {
    std::int64_t needed = bytes_needed(n, grid, route);
    MPI_Allreduce(MPI_IN_PLACE, &needed, 1, MPI_INT64_T, MPI_SUM, host.get());
    const int host_processes = host.size();
    const std::int64_t available = available_bytes();
    if (needed <= available) return {};
    const std::string who = host_processes == 1 ? "1 process on " + kit::processor_name() + " needs "
                                                : std::to_string(host_processes) + " processes on " +
                                                      kit::processor_name() + " need ";
    return kit::seen_on_process(rank, "not enough memory for the tiles: " + who + gigabytes(needed) + ", it has " +
                                          gigabytes(available) + " available");
}

// An MPI datatype freed with its owner.
class Datatype {
public:
    explicit Datatype(MPI_Datatype type) : type_(type) {
        if (type_ != MPI_INT) MPI_Type_commit(&type_);
    }
    ~Datatype() {
        if (type_ != MPI_INT) MPI_Type_free(&type_);
    }
    Datatype(const Datatype&) = delete;
    Datatype& operator=(const Datatype&) = delete;
    MPI_Datatype get() const { return type_; }

private:
    MPI_Datatype type_;
};

// This process's tile as the file's view: a subarray of the n x n matrix. An
// empty tile (fewer rows or columns than the grid) views plain ints and
// moves none, since a subarray cannot be empty.
MPI_Datatype tile_type(int n, const Grid& grid) {
    if (grid.tile_rows.count == 0 || grid.tile_columns.count == 0) return MPI_INT;
    const int sizes[2] = {n, n};
    const int subsizes[2] = {grid.tile_rows.count, grid.tile_columns.count};
    const int starts[2] = {grid.tile_rows.first, grid.tile_columns.first};
    MPI_Datatype type;
    MPI_Type_create_subarray(2, sizes, subsizes, starts, MPI_ORDER_C, MPI_INT, &type);
    return type;
}

// Reads this process's tile of an input matrix, collectively; false unless
// it all arrived.
bool read_tile(MPI_File file, const Datatype& tile, std::vector<std::int32_t>& into) {
    if (MPI_File_set_view(file, 0, MPI_INT, tile.get(), "native", MPI_INFO_NULL) != MPI_SUCCESS) return false;
    MPI_Status status;
    const int count = static_cast<int>(into.size());
    if (MPI_File_read_all(file, into.data(), count, MPI_INT, &status) != MPI_SUCCESS) return false;
    int moved = 0;
    MPI_Get_count(&status, MPI_INT, &moved);
    return moved == count;
}

// Gives C exactly the length of the product and writes this process's tile
// of it, collectively; false unless it all went out.
bool write_tile(MPI_File file, std::int64_t file_bytes, const Datatype& tile, const std::int32_t* from,
                std::size_t ints) {
    if (MPI_File_set_size(file, file_bytes) != MPI_SUCCESS) return false;
    if (MPI_File_set_view(file, 0, MPI_INT, tile.get(), "native", MPI_INFO_NULL) != MPI_SUCCESS) return false;
    MPI_Status status;
    const int count = static_cast<int>(ints);
    if (MPI_File_write_all(file, from, count, MPI_INT, &status) != MPI_SUCCESS) return false;
    int moved = 0;
    MPI_Get_count(&status, MPI_INT, &moved);
    return moved == count;
}

// A communicator freed with its owner.
class Communicator {
public:
    Communicator(int color, int key) { MPI_Comm_split(MPI_COMM_WORLD, color, key, &comm_); }
    ~Communicator() { MPI_Comm_free(&comm_); }
    Communicator(const Communicator&) = delete;
    Communicator& operator=(const Communicator&) = delete;
    MPI_Comm get() const { return comm_; }

private:
    MPI_Comm comm_ = MPI_COMM_NULL;
};

// The command name and the parent of a process, from /proc.
struct ProcessEntry {
    std::string name;
    pid_t parent = 0;
};

ProcessEntry process_entry(pid_t pid) {
    ProcessEntry entry;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return entry;
    // "pid (name) state parent ...": the name may hold blanks and brackets.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return entry;
    entry.name = line.substr(open + 1, close - open - 1);
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2) entry.parent = parent;
    return entry;
}

bool is_launcher(const std::string& name) {
    for (const char* launcher : {"mpirun", "mpiexec", "orterun", "prterun"}) {
        if (name.rfind(launcher, 0) == 0) return true;
    }
    return false;
}

// Whether what this process prints ends on a terminal. Under a launcher a
// process's own output is a pipe (MPICH) or a pseudo-terminal whatever the
// launcher's is (Open MPI), so the nearest launcher among the ancestors
// decides; without one, this process's own output.
bool output_is_a_terminal() {
    pid_t pid = getppid();
    for (int level = 0; level < 4 && pid > 1; ++level) {
        const ProcessEntry entry = process_entry(pid);
        if (is_launcher(entry.name)) {
            char target[256] = {};
            const std::string output = "/proc/" + std::to_string(pid) + "/fd/1";
            if (readlink(output.c_str(), target, sizeof target - 1) < 0) break;
            return std::strncmp(target, "/dev/pts/", 9) == 0 || std::strncmp(target, "/dev/tty", 8) == 0;
        }
        pid = entry.parent;
    }
    return isatty(STDOUT_FILENO) != 0;
}

// Rank 0's account of how many panels are done, once the multiply has run
// for a few seconds: one line rewritten in place on a terminal, otherwise a
// line at each tenth.
class Progress {
public:
    Progress(bool shown, int panels) : shown_(shown), panels_(panels), start_(MPI_Wtime()) {}

    void panel_done(int done) {
        if (!shown_ || MPI_Wtime() - start_ < quiet_seconds) return;
        const int tenth = 10 * done / panels_;
        if (terminal_) {
            std::printf("\rpanels done: %d of %d (%d%%)", done, panels_, 100 * done / panels_);
            line_open_ = true;
        } else if (tenth > last_tenth_) {
            std::printf("panels done: %d of %d (%d%%)\n", done, panels_, 100 * done / panels_);
        }
        last_tenth_ = tenth;
        std::fflush(stdout);
    }

    void finish() {
        if (line_open_) std::printf("\n");
        std::fflush(stdout);
    }

private:
    bool shown_;
    int panels_;
    double start_;
    bool terminal_ = output_is_a_terminal();
    bool line_open_ = false;
    int last_tenth_ = 0;
};

// Where a process keeps, in its host's shared memory, its tile of C and its
// panels of A (tile rows x width) and B (width x tile columns), one being
// multiplied and the others on their way.
struct TileShare {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::int32_t* c = nullptr;
    std::int32_t* a[panel_buffers] = {};
    std::int32_t* b[panel_buffers] = {};
};

TileShare tile_share(std::int32_t* segment, const Grid& grid, std::size_t depth) {
    TileShare share;
    share.rows = static_cast<std::size_t>(grid.tile_rows.count);
    share.columns = static_cast<std::size_t>(grid.tile_columns.count);
    share.c = segment;
    segment += share.rows * share.columns;
    for (std::size_t slot = 0; slot < panel_buffers; ++slot) {
        share.a[slot] = segment;
        segment += share.rows * depth;
        share.b[slot] = segment;
        segment += depth * share.columns;
    }
    return share;
}

// Free bytes where MPI keeps a host's shared memory: files in /dev/shm, under
// Open MPI and MPICH alike. Pages past its end could not be touched.
std::int64_t shared_memory_free() {
    struct statvfs filesystem;
    if (statvfs("/dev/shm", &filesystem) != 0) return 0;
    return static_cast<std::int64_t>(filesystem.f_bavail) * static_cast<std::int64_t>(filesystem.f_frsize);
}

// Whether the processes of this host share their tiles of C and their panels:
// when there are several and all of it fits in /dev/shm, with room to spare
// for MPI's own segments. Otherwise each multiplies only its own tile.
bool tiles_shared(int n, const Grid& grid, const tilecalc::HostCommunicator& host) {
    constexpr std::int64_t room_for_mpi = 64 << 20;
    if (host.size() == 1) return false;
    std::int64_t needed = 4 * static_cast<std::int64_t>(share_ints(grid, widest_panel(n, grid)));
    MPI_Allreduce(MPI_IN_PLACE, &needed, 1, MPI_INT64_T, MPI_SUM, host.get());
    int fits = needed + room_for_mpi <= shared_memory_free() ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &fits, 1, MPI_INT, MPI_MIN, host.get());
    return fits == 1;
}

// The tiles of C and the panels of every process on this host, in memory they
// all reach, and one counter per panel from which they take its blocks; or,
// where they are not shared, this process's own.
class HostTiles {
public:
    HostTiles(int n, const Grid& grid, const tilecalc::HostCommunicator& host, bool shared, int processes)
        : depth_(static_cast<std::size_t>(widest_panel(n, grid))),
          panel_count_(tilecalc::panels(n, grid.rows, grid.columns, panel_depth).size()),
          memory_(host, shared, share_ints(grid, depth_), panel_count_) {
        for (int q = 0; q < memory_.size(); ++q) {
            const Grid other = make_grid(n, memory_.world_rank(q), processes);
            tiles_.push_back(tile_share(memory_.segment(q), other, depth_));
        }
        int local = 0;
        if (shared) MPI_Comm_rank(host.get(), &local);
        own_ = static_cast<std::size_t>(local);
        std::fill_n(own().c, own().rows * own().columns, 0);
        memory_.barrier();
    }

    const TileShare& own() const { return tiles_[own_]; }
    const std::vector<TileShare>& all() const { return tiles_; }
    // The next block of panel p to be multiplied, over the host.
    std::size_t take(std::size_t p) const { return static_cast<std::size_t>(memory_.take(p)); }
    void barrier() const { memory_.barrier(); }

private:
    std::size_t depth_;
    std::size_t panel_count_;
    tilecalc::HostShare memory_;
    std::vector<TileShare> tiles_;
    std::size_t own_ = 0;
};

// One block of a panel's work: a block of one tile of C.
struct WorkBlock {
    const TileShare* tile;
    std::size_t first_row;
    std::size_t rows;
    std::size_t first_column;
    std::size_t columns;
};

// The blocks of a panel's work on this host, the blocks of each tile
// together so that its panel of A stays in the shared cache. Any process of
// the host may take any block; between two blocks a process nudges its
// broadcasts. Each block packs its part of the panel of B again, which
// costs a few percent at the route's height; the last block of a panel,
// which the others wait for, takes a millisecond or two.
std::vector<WorkBlock> work_blocks(const HostTiles& host, const kernels::Blocking& blocking) {
    const std::size_t block_rows = blocking.work_rows;
    const std::size_t block_columns = blocking.work_columns;
    std::vector<WorkBlock> blocks;
    for (const TileShare& tile : host.all()) {
        if (tile.rows == 0) continue;
        for (std::size_t column = 0; column < tile.columns; column += block_columns) {
            for (std::size_t row = 0; row < tile.rows; row += block_rows) {
                blocks.push_back({&tile, row, std::min(block_rows, tile.rows - row), column,
                                  std::min(block_columns, tile.columns - column)});
            }
        }
    }
    return blocks;
}

class Summa {
public:
    Summa(int n, const Grid& grid, const std::vector<std::int32_t>& a_tile, const std::vector<std::int32_t>& b_tile,
          const HostTiles& host, kernels::Route route)
        : grid_(grid),
          own_(host.own()),
          a_tile_(a_tile),
          b_tile_(b_tile),
          host_(host),
          blocks_(work_blocks(host, kernels::info(route).blocking)),
          panels_(tilecalc::panels(n, grid.rows, grid.columns, panel_depth)),
          process_row_(grid.row, grid.column),
          process_column_(grid.column, grid.row),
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
    void start_broadcasts(std::size_t p) {
        const tilecalc::Panel& panel = panels_[p];
        const std::size_t slot = p % panel_buffers;
        std::int32_t* a = own_.a[slot];
        std::int32_t* b = own_.b[slot];
        const std::size_t rows = own_.rows;
        const std::size_t columns = own_.columns;
        const std::size_t width = static_cast<std::size_t>(panel.width);
        if (grid_.column == panel.a_owner) {
            const std::size_t from = static_cast<std::size_t>(panel.first - grid_.tile_columns.first);
            for (std::size_t i = 0; i < rows; ++i) {
                std::copy_n(a_tile_.data() + i * columns + from, width, a + i * width);
            }
        }
        if (grid_.row == panel.b_owner) {
            const std::size_t from = static_cast<std::size_t>(panel.first - grid_.tile_rows.first);
            std::copy_n(b_tile_.data() + from * columns, width * columns, b);
        }
        MPI_Ibcast(a, static_cast<int>(rows * width), MPI_INT, panel.a_owner, process_row_.get(), &requests_of(p)[0]);
        MPI_Ibcast(b, static_cast<int>(width * columns), MPI_INT, panel.b_owner, process_column_.get(),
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
            kernel_.multiply_add(tile.a[slot] + block.first_row * depth, depth, tile.b[slot] + block.first_column,
                                 tile.columns, tile.c + block.first_row * tile.columns + block.first_column,
                                 tile.columns, block.rows, block.columns, depth);
            int done = 0;
            MPI_Testall(2 * panel_buffers, requests_, &done, MPI_STATUSES_IGNORE);
        }
    }

    const Grid& grid_;
    const TileShare& own_;
    const std::vector<std::int32_t>& a_tile_;
    const std::vector<std::int32_t>& b_tile_;
    const HostTiles& host_;
    std::vector<WorkBlock> blocks_;
    std::vector<tilecalc::Panel> panels_;
    Communicator process_row_;
    Communicator process_column_;
    MPI_Request requests_[2 * panel_buffers];
    kernels::Kernel kernel_;
};

// "667", or "666 to 667" when the tiles differ, over all processes.
std::string extent_text(int own) {
    int smallest = own;
    int largest = own;
    MPI_Allreduce(MPI_IN_PLACE, &smallest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &largest, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (smallest == largest) return std::to_string(own);
    return std::to_string(smallest) + " to " + std::to_string(largest);
}

// Every phase starts and ends together on all processes, so rank 0's clock
// times the slowest process of each.
double synchronized_time() {
    MPI_Barrier(MPI_COMM_WORLD);
    return MPI_Wtime();
}

// Every process learns whether the run can go ahead before anything is
// allocated, opened or changed; one process reports why not.
bool run_can_start(int argc, const kit::RunNames& names, int rank) {
    const std::string problem = start_problem(argc, names);
    if (!problem.empty()) {
        if (rank == 0) kit::report_problem(program, problem);
        return false;
    }
    return kit::all_ok_lowest_failing_rank_reports(program, files_problem(names, rank));
}

// Rank 0's first lines: the product, the grid and the tiles.
void print_plan(const kit::RunNames& names, const Grid& grid, const tilecalc::HostCommunicator& host, bool shared,
                int rank) {
    const std::string row_text = extent_text(grid.tile_rows.count);
    const std::string column_text = extent_text(grid.tile_columns.count);
    const int hosts = host.host_count();
    const int hosts_alone = host.hosts_where(host.size() > 1 && !shared);
    if (rank != 0) return;
    std::printf("%s = %s x %s, order %d\n", names.c.c_str(), names.a.c_str(), names.b.c_str(), names.n);
    std::printf("grid of %d x %d processes on %d host%s, tiles of %s rows by %s columns\n", grid.rows, grid.columns,
                hosts, hosts == 1 ? "" : "s", row_text.c_str(), column_text.c_str());
    if (hosts_alone > 0) {
        std::printf("tiles not shared on %d of %d hosts: too little free space in /dev/shm; each process there "
                    "multiplies only its own tile\n",
                    hosts_alone, hosts);
    }
    std::fflush(stdout);
}

struct Files {
    kit::MpiFile a;
    kit::MpiFile b;
    kit::MpiFile c;
};

// C is created if need be, but keeps its contents until it is written.
bool opened_everywhere(Files& files, const kit::RunNames& names) {
    return kit::open_everywhere(program, files.a, names.a, MPI_MODE_RDONLY) &&
           kit::open_everywhere(program, files.b, names.b, MPI_MODE_RDONLY) &&
           kit::open_everywhere(program, files.c, names.c, MPI_MODE_WRONLY | MPI_MODE_CREATE);
}

// This process's tiles of A and B, of the same rows and columns as its tile
// of C; only this process reads them.
struct Tiles {
    explicit Tiles(const Grid& grid)
        : a(static_cast<std::size_t>(grid.tile_rows.count) * static_cast<std::size_t>(grid.tile_columns.count)),
          b(a.size()) {}
    std::vector<std::int32_t> a;
    std::vector<std::int32_t> b;
};

bool tiles_read_everywhere(Files& files, const kit::RunNames& names, const Datatype& tile, Tiles& tiles, int rank) {
    const bool read = read_tile(files.a.get(), tile, tiles.a) && read_tile(files.b.get(), tile, tiles.b);
    return kit::all_ok_lowest_failing_rank_reports(
        program,
        read ? std::string() : kit::seen_on_process(rank, names.a + " or " + names.b + ": a tile could not be read"));
}

void multiply(int n, const Grid& grid, const Tiles& tiles, const HostTiles& host_tiles, kernels::Route route,
              int rank) {
    Summa summa(n, grid, tiles.a, tiles.b, host_tiles, route);
    Progress progress(rank == 0, summa.panel_count());
    summa.run(progress);
    progress.finish();
}

bool product_written_everywhere(Files& files, const kit::RunNames& names, const Datatype& tile, const TileShare& own,
                                int rank) {
    const bool written = write_tile(files.c.get(), kit::matrix_bytes(names.n), tile, own.c, own.rows * own.columns);
    return kit::all_ok_lowest_failing_rank_reports(
        program,
        written ? std::string()
                : kit::seen_on_process(rank, names.c + ": a tile could not be written; it does not hold the product"));
}

struct PhaseTimes {
    double read = 0;
    double multiply = 0;
    double write = 0;
};

// Rank 0's last lines: the time of each phase and the rate of the multiply,
// 2 n^3 operations (a multiply and an add for every term).
void print_report(int n, int processes, const PhaseTimes& times, kernels::Route route) {
    const double rate = 2.0 * n * n * static_cast<double>(n) / times.multiply / 1e9;
    std::printf("read %.3f s, multiply with communication %.3f s, write %.3f s\n", times.read, times.multiply,
                times.write);
    std::printf("%.2f Gop/s in the multiply, %.2f per process (%s)\n", rate, rate / processes,
                kernels::info(route).report_name);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    kit::MpiSession mpi(argc, argv);
    const int rank = mpi.rank();
    const kit::RunNames names = kit::run_names(argc > 1 ? argv[1] : "");
    if (!run_can_start(argc, names, rank)) return 1;
    const int n = names.n;
    const Grid grid = make_grid(n, rank, mpi.size());
    const tilecalc::HostCommunicator host(rank);
    // For now the route of any int32 entries, whatever the matrices hold.
    const kernels::Route route = kernels::fastest_route(kernels::full_range, kernels::runnable_routes());
    if (!kit::all_ok_lowest_failing_rank_reports(program, memory_problem(n, grid, host, route, rank))) return 1;
    const bool shared = tiles_shared(n, grid, host);
    print_plan(names, grid, host, shared, rank);

    Files files;
    if (!opened_everywhere(files, names)) return 1;
    Tiles tiles(grid);
    const HostTiles host_tiles(n, grid, host, shared, mpi.size());
    const Datatype tile(tile_type(n, grid));
    PhaseTimes times;

    double start = synchronized_time();
    if (!tiles_read_everywhere(files, names, tile, tiles, rank)) return 1;
    times.read = synchronized_time() - start;

    start = synchronized_time();
    multiply(n, grid, tiles, host_tiles, route, rank);
    times.multiply = synchronized_time() - start;

    start = synchronized_time();
    if (!product_written_everywhere(files, names, tile, host_tiles.own(), rank)) return 1;
    files.a.close();
    files.b.close();
    files.c.close();
    times.write = synchronized_time() - start;

    if (rank == 0) print_report(n, mpi.size(), times, route);
    return 0;
}
