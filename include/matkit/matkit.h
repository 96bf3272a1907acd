/* libmatkit: exact products of integer matrices, modulo 2^32.
 *
 * C (m x n, int32) = A (m x k) x B (k x n), or C += A x B, with A and B of
 * int8, uint8, int16, uint16 or int32 entries, every sum and product wrapping
 * modulo 2^32 as unsigned 32-bit arithmetic does: the exact product's low 32
 * bits, whatever the entries. The kernel's route (the instructions it runs)
 * is chosen at run time from what the processor runs and what the entries
 * allow; MATKIT_KERNEL in the environment forces one.
 *
 * Matrices are row-major: entry (i, j) of a matrix with leading dimension
 * ld is at index i * ld + j, ld at least the columns.
 *
 * Every function returns MATKIT_OK or an error code, and on an error leaves
 * one line of text that says why for matkit_last_error(). Nothing is printed
 * and nothing ends the process. The distributed calls are in matkit_mpi.h. */
#ifndef MATKIT_MATKIT_H
#define MATKIT_MATKIT_H

#include <stdint.h>

#include "matkit/matkit_version.h"

#if defined(__GNUC__)
#define MATKIT_API __attribute__((visibility("default")))
#else
#define MATKIT_API
#endif

/* The enumerations hold any int in C; in C++ they say so, so that a value
 * that a C caller passes is no value outside the type. */
#ifdef __cplusplus
#define MATKIT_ENUM_BASE : int
#else
#define MATKIT_ENUM_BASE
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The types of the entries of A and B. */
typedef enum matkit_type MATKIT_ENUM_BASE {
    MATKIT_INT8 = 0,
    MATKIT_UINT8 = 1,
    MATKIT_INT16 = 2,
    MATKIT_UINT16 = 3,
    MATKIT_INT32 = 4
} matkit_type;

/* What a call returns. */
typedef enum matkit_status MATKIT_ENUM_BASE {
    MATKIT_OK = 0,
    MATKIT_BAD_ARGUMENT = 1, /* a shape, type, pointer, leading dimension or count that cannot be */
    MATKIT_NO_MEMORY = 2,    /* the memory for the product cannot be had */
    MATKIT_FILE_ERROR = 3,   /* a file that cannot be read or written, or that holds no operand */
    MATKIT_KERNEL_ERROR = 4, /* MATKIT_KERNEL names no route that the processors and the entries allow */
    MATKIT_MPI_ERROR = 5     /* MPI is not running, or the communicator is MPI_COMM_NULL */
} matkit_status;

/* Whether C is overwritten or added to. */
typedef enum matkit_mode MATKIT_ENUM_BASE { MATKIT_OVERWRITE = 0, MATKIT_ACCUMULATE = 1 } matkit_mode;

/* The line that says why the calling thread's last failed call failed, or
 * "" after a call that succeeded. Valid until the thread's next call. */
MATKIT_API const char* matkit_last_error(void);

/* "1.2.0". */
MATKIT_API const char* matkit_version(void);

/* The cores that the calling process may run on (sched_getaffinity): the
 * threads that matkit_multiply takes when it is given 0. */
MATKIT_API int matkit_default_threads(void);

/* C = A x B (mode MATKIT_OVERWRITE) or C += A x B (MATKIT_ACCUMULATE) in
 * this process, on `threads` threads (0: matkit_default_threads()), the
 * calling thread among them. The arguments go as a BLAS GEMM's: m, n, k, then
 * each matrix with its leading dimension. C must not overlap A or B. On an
 * error C is as it was. */
MATKIT_API int matkit_multiply(int64_t m, int64_t n, int64_t k, matkit_type a_type, const void* a, int64_t lda,
                    matkit_type b_type, const void* b, int64_t ldb, int32_t* c, int64_t ldc, matkit_mode mode,
                    int threads);

#ifdef __cplusplus
}
#endif

#endif
