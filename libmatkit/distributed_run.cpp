#include "distributed_run.hpp"

#include <algorithm>

#include "agreement.hpp"
#include "dispatch.hpp"
#include "memory_check.hpp"

namespace matkit {

DistributedRun::DistributedRun(MPI_Comm comm) : forced_(kernels::forced_route_name()) {
    MPI_Comm_dup(comm, comm_.receive());
    MPI_Comm_rank(comm_.get(), &rank_);
    MPI_Comm_size(comm_.get(), &size_);
}

double DistributedRun::synchronized_time() const {
    MPI_Barrier(comm_.get());
    return MPI_Wtime();
}

std::string DistributedRun::set_up(const std::string& problem, std::uint64_t call, const kit::Shape& shape,
                                   kit::ElementType a_type, kit::ElementType b_type) {
    // The routes of the kernel that every process runs; one that
    // MATKIT_KERNEL names must be one of them.
    start_ = agree_start(comm(), problem, forced_, call);
    if (!start_.problem.empty()) return start_.problem;
    if (!start_.calls_alike) {
        return "the processes were called for different products: every process of the communicator passes the "
               "same sizes, entry types and options";
    }
    if (std::string forced = forced_route_problem(start_.runnable, start_.forced_alike, forced_); !forced.empty()) {
        return forced;
    }

    // The grid and the memory of each host: the tiles of C and the panels,
    // shared by the host's processes where it can, and each one's tiles of A
    // and B in their own width, where the check counts the widest entries
    // that a route may take.
    grid_ = make_grid(shape, size_);
    tile_ = grid_->tile_of(rank_);
    lines_.emplace(make_grid_lines(comm(), tile_));
    host_.emplace(comm());
    const std::vector<Tile> host_tiles_list = tiles_of_host(*grid_, *host_);
    const std::size_t route_bytes = widest_route_entries(a_type, b_type, start_.runnable, forced_);
    const TileWidths widths{std::max(kit::element_bytes(a_type), route_bytes),
                            std::max(kit::element_bytes(b_type), route_bytes)};
    if (std::string memory = agreed_problem(comm(), memory_problem(*grid_, host_tiles_list, widths));
        !memory.empty()) {
        return memory;
    }
    host_tiles_ = std::make_unique<HostTiles>(*grid_, host_tiles_list, *host_);
    std::string mapping = host_tiles_->problem();
    if (mapping.empty()) mapping = tiles_.allocate(tile_, a_type, b_type);
    if (!mapping.empty()) mapping = "not enough memory for the tiles: " + mapping;
    const SetupAgreement setup =
        agree_setup(comm(), mapping, *host_, host_tiles_->unshared(), host_tiles_->unshared_error());
    if (!setup.problem.empty()) return setup.problem;

    record_ = {};
    record_.shape = shape;
    record_.a_type = a_type;
    record_.b_type = b_type;
    record_.processes = size_;
    record_.grid_rows = grid_->rows;
    record_.grid_columns = grid_->columns;
    record_.hosts = setup.hosts;
    return {};
}

std::string DistributedRun::choose_route(const std::string& problem) {
    OperandRanges ranges = problem.empty() ? tiles_.range() : OperandRanges{};
    if (std::string agreed = agree_read_and_ranges(comm(), problem, ranges); !agreed.empty()) return agreed;
    const kernels::RouteChoice choice = matkit::choose_route(ranges, start_.runnable, forced_);
    if (!choice.problem.empty()) return choice.problem;
    if (std::string grown = agreed_problem(comm(), tiles_.convert(kernels::info(choice.route).entries));
        !grown.empty()) {
        return grown;
    }
    route_ = choice.route;
    ranges_ = ranges;
    record_.route = choice.route;
    record_.held_back = forced_ == nullptr && held_back(choice.route, ranges, start_.runnable);
    return {};
}

void DistributedRun::multiply(const RunObserver& observer) {
    if (!record_.multiply_seconds.empty()) {
        // The host's processes all have their tiles back at zero once they
        // have passed the barrier.
        const TileShare& own = host_tiles_->own();
        std::fill_n(own.c, own.rows * own.columns, 0);
        host_tiles_->barrier();
    }
    const double start = synchronized_time();
    if (observer.multiplying) observer.multiplying();
    summa_multiply(*grid_, tile_, *lines_, tiles_.a(), tiles_.b(), *host_tiles_, route_, ranges_,
                   observer.panel_done);
    record_.multiply_seconds.push_back(synchronized_time() - start);
}

}  // namespace matkit
