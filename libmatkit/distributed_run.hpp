// The phases that every distributed multiply goes through, whatever holds
// its matrices (files, or the caller's memory): the agreement on the start,
// the grid and each host's memory, the route that the entries of the tiles
// allow, and the multiply itself. Each phase is collective over the run's
// communicator and returns the same problem on every process, or empty.
#pragma once

#include <mpi.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_share.hpp"
#include "host_tiles.hpp"
#include "input_tiles.hpp"
#include "matrix_form.hpp"
#include "mpi_handle.hpp"
#include "process_grid.hpp"
#include "route_choice.hpp"
#include "run_record.hpp"
#include "setup_agreement.hpp"
#include "summa.hpp"

namespace matkit {

// What the caller hears while the run goes on, on every process.
struct RunObserver {
    std::function<void(const RunRecord&)> planned;  // once the plan is agreed, before the tiles are filled
    std::function<void()> multiplying;              // as each multiply starts
    PanelDone panel_done;
};

class DistributedRun {
public:
    // A run on a communicator of its own, duplicated from `comm`, so that its
    // messages never meet the caller's.
    explicit DistributedRun(MPI_Comm comm);

    MPI_Comm comm() const { return comm_.get(); }
    int rank() const { return rank_; }

    // Agrees every process's `problem` from its checks and that every
    // process was called alike (`call`, call_digest), then makes the grid
    // and each host's memory for a product of `shape`, A and B of these
    // types; the record then holds the plan.
    std::string set_up(const std::string& problem, std::uint64_t call, const kit::Shape& shape,
                       kit::ElementType a_type, kit::ElementType b_type);

    const Tile& tile() const { return tile_; }
    Tiles& tiles() { return tiles_; }
    const HostTiles& host_tiles() const { return *host_tiles_; }
    int hosts() const { return record_.hosts.hosts; }

    // Once every process has filled its tiles (or has `problem` doing so):
    // the ranges of A and B agreed, the route chosen and the tiles converted
    // into its width.
    std::string choose_route(const std::string& problem);

    // Every tile of C on this host = A x B, timed; zeros first after an
    // earlier multiply.
    void multiply(const RunObserver& observer);

    RunRecord& record() { return record_; }

    // The time, once every process has come to it.
    double synchronized_time() const;

private:
    kit::Communicator comm_;
    int rank_ = 0;
    int size_ = 0;
    const char* forced_;
    StartAgreement start_;
    std::optional<Grid> grid_;
    Tile tile_;
    std::optional<GridLines> lines_;
    std::optional<HostCommunicator> host_;
    std::unique_ptr<HostTiles> host_tiles_;
    Tiles tiles_;
    kernels::Route route_ = kernels::Route::portable;
    OperandRanges ranges_;
    RunRecord record_;
};

}  // namespace matkit
