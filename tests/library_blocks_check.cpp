// What the end-to-end tests run under mpirun to check libmatkit's product of
// blocks in memory: MPI_COMM_WORLD is split into `groups` communicators, of
// the ranks with the same rank modulo `groups`, each of which multiplies a
// product of its own in the layout that the library gives; each rank checks its block of C against the product computed
// directly from the formulas of A and B, and prints one line.
//
//   library_blocks_check M K N A_TYPE B_TYPE MODE GROUPS [BAD_RANK [FAULT]]
//
// A_TYPE and B_TYPE are int8, uint8, int16, uint16 or int32; MODE is
// overwrite or accumulate (C starts from a formula of its own); with
// BAD_RANK, that rank of each group passes what FAULT says, and every rank
// must return the same error: a leading dimension of A too small (lda, the
// default), an entry type of A that is none (type), or a depth one less
// than the others' (depth). Before its product each
// group's rank 0 sends a message on MPI_COMM_WORLD to itself, which must
// still be there afterwards: the library touches no other communicator.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// matkit_mpi.h brings mpi.h, with MPI's C API alone.
#include "matkit/matkit_mpi.h"

namespace {

std::int64_t a_entry(std::int64_t i, std::int64_t j, int group) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(i) * 2654435761u + j * 40503u + group) % 1000003);
}
std::int64_t b_entry(std::int64_t i, std::int64_t j) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(j) * 2246822519u + i * 3266489917u) % 999983);
}
std::int32_t c_start(std::int64_t i, std::int64_t j) { return static_cast<std::int32_t>(i * 7919 - j * 104729); }

struct TypeOf {
    const char* name;
    matkit_type type;
    std::int64_t low, high;
    std::size_t width;
};
const TypeOf types[] = {{"int8", MATKIT_INT8, INT8_MIN, INT8_MAX, 1},
                        {"uint8", MATKIT_UINT8, 0, UINT8_MAX, 1},
                        {"int16", MATKIT_INT16, INT16_MIN, INT16_MAX, 2},
                        {"uint16", MATKIT_UINT16, 0, UINT16_MAX, 2},
                        {"int32", MATKIT_INT32, INT32_MIN, INT32_MAX, 4}};

const TypeOf* type_named(const char* name) {
    for (const TypeOf& type : types) {
        if (std::strcmp(type.name, name) == 0) return &type;
    }
    return nullptr;
}

// A formula's value brought into the type's range.
std::int64_t in_range(std::int64_t value, const TypeOf& type) {
    const std::int64_t span = type.high - type.low + 1;
    return type.low + value % span;
}

// A block of a matrix in the type's bytes, row after row.
std::vector<unsigned char> block_of(const matkit_block& block, const TypeOf& type,
                                    std::int64_t (*entry)(std::int64_t, std::int64_t)) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(block.rows * block.columns) * type.width + 1);
    for (std::int64_t i = 0; i < block.rows; ++i) {
        for (std::int64_t j = 0; j < block.columns; ++j) {
            const auto word = static_cast<std::uint32_t>(in_range(entry(block.first_row + i, block.first_column + j), type));
            std::memcpy(&bytes[static_cast<std::size_t>(i * block.columns + j) * type.width], &word, type.width);
        }
    }
    return bytes;
}

int group_of_rank = 0;
std::int64_t group_a_entry(std::int64_t i, std::int64_t j) { return a_entry(i, j, group_of_rank); }

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    if (argc < 8) {
        std::fprintf(stderr, "usage: library_blocks_check M K N A_TYPE B_TYPE MODE GROUPS [BAD_RANK [FAULT]]\n");
        MPI_Finalize();
        return 2;
    }
    const std::int64_t m = std::atoll(argv[1]), k = std::atoll(argv[2]), n = std::atoll(argv[3]);
    const TypeOf& a_type = *type_named(argv[4]);
    const TypeOf& b_type = *type_named(argv[5]);
    const matkit_mode mode = std::strcmp(argv[6], "accumulate") == 0 ? MATKIT_ACCUMULATE : MATKIT_OVERWRITE;
    const int groups = std::atoi(argv[7]);
    const int bad_rank = argc > 8 ? std::atoi(argv[8]) : -1;
    const std::string fault = argc > 9 ? argv[9] : "lda";

    int world_rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &world_rank);
    group_of_rank = world_rank % groups;
    MPI_Comm comm;
    MPI_Comm_split(MPI_COMM_WORLD, group_of_rank, world_rank, &comm);
    int rank = 0;
    MPI_Comm_rank(comm, &rank);

    matkit_layout layout{};
    if (matkit_layout_of(comm, m, n, k, &layout) != MATKIT_OK) {
        std::printf("layout refused: %s\n", matkit_last_error());
        MPI_Finalize();
        return 1;
    }
    const std::vector<unsigned char> a = block_of(layout.a, a_type, group_a_entry);
    const std::vector<unsigned char> b = block_of(layout.b, b_type, b_entry);
    const matkit_block& cb = layout.c;
    const std::int64_t ldc = cb.columns + 3;
    std::vector<std::int32_t> c(static_cast<std::size_t>(cb.rows * ldc) + 1);
    for (std::int64_t i = 0; i < cb.rows; ++i) {
        for (std::int64_t j = 0; j < cb.columns; ++j) c[i * ldc + j] = c_start(cb.first_row + i, cb.first_column + j);
    }

    const int tag = 4242;
    int sent = world_rank, received = -1;
    MPI_Request pending = MPI_REQUEST_NULL;
    if (rank == 0) MPI_Isend(&sent, 1, MPI_INT, world_rank, tag, MPI_COMM_WORLD, &pending);
    const bool bad = rank == bad_rank;
    const std::int64_t lda = bad && fault == "lda" ? layout.a.columns - 1 : layout.a.columns;
    const auto a_passed = bad && fault == "type" ? static_cast<matkit_type>(9) : a_type.type;
    const std::int64_t k_passed = bad && fault == "depth" ? k - 1 : k;
    const int status = matkit_multiply_distributed(comm, m, n, k_passed, a_passed, a.data(), lda, b_type.type,
                                                   b.data(), layout.b.columns, c.data(), ldc, mode);
    if (rank == 0) {
        MPI_Recv(&received, 1, MPI_INT, world_rank, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        MPI_Wait(&pending, MPI_STATUS_IGNORE);
    }
    if (status != MATKIT_OK) {
        std::printf("group %d rank %d: status %d: %s\n", group_of_rank, rank, status, matkit_last_error());
        MPI_Comm_free(&comm);
        MPI_Finalize();
        return 1;
    }

    bool right = rank != 0 || received == sent;
    for (std::int64_t i = 0; i < cb.rows && right; ++i) {
        for (std::int64_t j = 0; j < cb.columns && right; ++j) {
            std::uint32_t sum = mode == MATKIT_ACCUMULATE ? static_cast<std::uint32_t>(c_start(cb.first_row + i, cb.first_column + j)) : 0;
            for (std::int64_t p = 0; p < k; ++p) {
                sum += static_cast<std::uint32_t>(in_range(a_entry(cb.first_row + i, p, group_of_rank), a_type)) *
                       static_cast<std::uint32_t>(in_range(b_entry(p, cb.first_column + j), b_type));
            }
            right = static_cast<std::int32_t>(sum) == c[i * ldc + j];
        }
    }
    std::printf("group %d rank %d of a %d x %d grid: %s\n", group_of_rank, rank, layout.grid_rows,
                layout.grid_columns, right ? "right" : "WRONG");
    MPI_Comm_free(&comm);
    MPI_Finalize();
    return right ? 0 : 1;
}
