// The product of two matrix files into a third, over the processes of a
// communicator: each process reads its tiles of A and B, the grid
// multiplies, and C is replaced only by the whole product (product_file.hpp).
#pragma once

#include <mpi.h>

#include <optional>
#include <string>

#include "distributed_run.hpp"
#include "matrix_form.hpp"
#include "run_record.hpp"

namespace matkit {

struct FileProduct {
    std::string a;
    std::string b;
    std::string c;
    // The shape to take A and B for, as --shape gives it; otherwise what the
    // files say (matrix_form.hpp).
    std::optional<kit::Shape> shape;
    // The kit's own naming of a run by its order: A and B raw and square of
    // `shape`'s order, holding at least its entries, of which the first are
    // the matrix.
    bool order_prefix = false;
    // Multiplies this many times after one set-up (each timed), writing C once.
    int repeat = 1;
};

// Collective over `comm`: every process returns the same problem (the one
// line that explains why C was not replaced, as "C7.bin: No space left on
// device"), or empty once C holds the product; `record` holds what the run
// did. `refused` is why the caller found this process's request unusable
// (empty for none): the process then takes part only to pass it on.
std::string multiply_files(MPI_Comm comm, const std::string& refused, const FileProduct& request,
                           const RunObserver& observer, RunRecord& record);

}  // namespace matkit
