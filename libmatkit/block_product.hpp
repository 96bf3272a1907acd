// The product of matrices that the processes of a communicator hold in their
// own memory, in the blocks that the multiply's grid gives each of them: the
// caller asks for its layout, fills its blocks of A and B, and the call
// leaves its block of C in its buffer.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <string>

#include "distributed_run.hpp"
#include "matrix_form.hpp"
#include "process_grid.hpp"

namespace matkit {

// A caller's block of a matrix: row-major, its rows `stride` entries apart.
struct Operand {
    kit::ElementType type = kit::ElementType::int32;
    const void* data = nullptr;
    std::int64_t stride = 0;
};

// Which rows and columns of A, B and C the process of rank `rank` of
// `processes` holds for a product of `shape`: its tile (process_grid.hpp).
// The same on every process that asks, without asking the others.
Tile layout_of(const kit::Shape& shape, int rank, int processes);

// Why `rows` rows `stride` entries apart cannot hold `columns` entries of
// `width` bytes each: they would overlap, or reach beyond any memory.
// Worded with the matrix's `name`; empty when they can.
std::string stride_problem(const std::string& name, std::int64_t stride, std::int64_t rows, std::int64_t columns,
                           std::size_t width);

// Why a shape is none that the multiply takes, or empty.
std::string shape_problem(const kit::Shape& shape);

// Collective over `comm`: this process's block of C (rows x columns of its
// tile, its rows c_stride entries apart) = its part of A x B, or += it
// where `accumulate`; every process returns the same problem, or empty.
// `refused` is why the caller found this process's arguments unusable
// (empty for none): the process then takes part only to pass it on.
std::string multiply_blocks(MPI_Comm comm, const std::string& refused, const kit::Shape& shape, const Operand& a,
                            const Operand& b, std::int32_t* c, std::int64_t c_stride, bool accumulate,
                            RunRecord& record);

}  // namespace matkit
