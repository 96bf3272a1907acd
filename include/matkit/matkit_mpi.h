/* libmatkit's distributed products, over the processes of an MPI
 * communicator that the caller passes (every rank of it takes part in each
 * call, and no other communicator is touched: the calls work on a duplicate
 * of it): on blocks of the matrices that each process holds in its memory,
 * or on files. It includes <mpi.h>, without MPI's C++ bindings (include it
 * first, or define OMPI_SKIP_MPICXX before your own <mpi.h>). The errors are
 * as in matkit.h, and every rank returns the same status and line. Every
 * rank of a call passes the same sizes, entry types and mode (for files, the
 * same options); a call whose ranks differ fails on every rank. A failed MPI
 * call goes to the communicator's error handler. */
#ifndef MATKIT_MATKIT_MPI_H
#define MATKIT_MATKIT_MPI_H

/* Only MPI's C API is needed, also from C++: the C++ bindings that Open MPI
 * and MPICH still ship (removed from the standard since MPI-3) would ask for
 * their own library at link time. */
#if !defined(OMPI_SKIP_MPICXX)
#define OMPI_SKIP_MPICXX 1
#endif
#if !defined(MPICH_SKIP_MPICXX)
#define MPICH_SKIP_MPICXX 1
#endif
#include <mpi.h>

#include "matkit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Rows [first_row, first_row + rows) and columns [first_column,
 * first_column + columns) of a matrix; either count may be 0 where the
 * matrix has fewer rows or columns than the grid has processes. */
typedef struct matkit_block {
    int64_t first_row;
    int64_t rows;
    int64_t first_column;
    int64_t columns;
} matkit_block;

/* The blocks of A, B and C that one rank holds: the processes form a grid
 * of grid_rows x grid_columns (rank r at row r / grid_columns, column
 * r % grid_columns); C's rows are split among the grid's rows and its columns
 * among the grid's columns, A's rows as C's and its columns (the depth) among
 * the grid's columns, B's rows (the depth) among the grid's rows and its
 * columns as C's. */
typedef struct matkit_layout {
    int grid_rows;
    int grid_columns;
    int grid_row;
    int grid_column;
    matkit_block a;
    matkit_block b;
    matkit_block c;
} matkit_layout;

/* The blocks that the calling rank of `comm` holds for a product of C
 * (m x n) = A (m x k) x B (k x n). Local: it asks no other rank. */
MATKIT_API int matkit_layout_of(MPI_Comm comm, int64_t m, int64_t n, int64_t k, matkit_layout* layout);

/* Collective over `comm`: each rank passes its blocks of A and B (as
 * matkit_layout_of gives them, each with its leading dimension) and receives
 * its block of C = A x B, or has it added to (MATKIT_ACCUMULATE). */
MATKIT_API int matkit_multiply_distributed(MPI_Comm comm, int64_t m, int64_t n, int64_t k, matkit_type a_type,
                                const void* a, int64_t lda, matkit_type b_type, const void* b, int64_t ldb,
                                int32_t* c, int64_t ldc, matkit_mode mode);

/* The same with a communicator's Fortran handle (MPI_Comm_c2f, or mpi4py's
 * comm.py2f()), for languages that reach the library through a C foreign
 * function interface. */
MATKIT_API int matkit_layout_of_f(MPI_Fint comm, int64_t m, int64_t n, int64_t k, matkit_layout* layout);
MATKIT_API int matkit_multiply_distributed_f(MPI_Fint comm, int64_t m, int64_t n, int64_t k, matkit_type a_type,
                                  const void* a, int64_t lda, matkit_type b_type, const void* b, int64_t ldb,
                                  int32_t* c, int64_t ldc, matkit_mode mode);

/* What a product of files did, the same on every rank. */
typedef struct matkit_run {
    int64_t m;
    int64_t k;
    int64_t n;
    matkit_type a_type;
    matkit_type b_type;
    int processes;
    int grid_rows;
    int grid_columns;
    int hosts;
    int hosts_without_room; /* hosts whose processes do not share their tiles: too little room in /dev/shm */
    int hosts_unusable;     /* hosts whose /dev/shm cannot be written */
    int hosts_unusable_error; /* the system's reason on one of them, an errno (strerror), or 0 */
    const char* route;      /* as MATKIT_KERNEL names it: "avx2-16" */
    const char* route_name; /* "AVX2 kernel, 16-bit entries" */
    int route_held_back;    /* some rank runs a faster route for these entries than every rank runs */
    double setup_seconds;   /* rank 0's, until the read, and for C's scratch file after it */
    double read_seconds;    /* each phase from when every rank starts it until every rank has ended it */
    int multiplies;
    double multiply_seconds_median;
    double write_seconds;
} matkit_run;

/* What a product of files is asked besides its paths; zeros are the
 * defaults. */
typedef struct matkit_file_options {
    int64_t m, k, n;     /* the shape of raw inputs (A is m x k, B k x n); 0: from the files */
    int order_prefix;    /* A and B square of order m (k and n not read), at least m^2 entries each, the
                            first of which are the matrix: the kit's own naming of a run by its order */
    int repeat;          /* multiply this many times after one set-up (0 is 1), writing C once */
    double* multiply_seconds; /* room for `repeat` times (one where repeat is 0), each multiply's, or NULL */
    /* Called on every rank, where given: once the plan is agreed, before the
     * read (the run then holds the shape, the types, the processes, the grid
     * and the hosts; not yet its route and times); as each multiply starts;
     * after each panel of the depth. They must not call MPI on the
     * communicator, nor throw. */
    void (*planned)(const matkit_run* run, void* context);
    void (*multiplying)(void* context);
    void (*panel_done)(int64_t done, int64_t panels, void* context);
    void* context;
} matkit_file_options;

/* Collective over `comm`: C = A x B for the matrix files at the paths a and
 * b (a name ending in .npy is numpy's file of int8, uint8, int16 or int32
 * entries; any other the raw form: little-endian int32, row by row, no
 * header), written to the path c in the same forms (a .npy C has int32
 * entries). C is replaced only by the whole product: on an error it is as
 * it was. `options` and `run` may be NULL. */
MATKIT_API int matkit_multiply_files(MPI_Comm comm, const char* a, const char* b, const char* c,
                          const matkit_file_options* options, matkit_run* run);

#ifdef __cplusplus
}
#endif

#endif
