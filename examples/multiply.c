/* In one process: C = A x B for an int8 A and an int32 B, exact modulo
 * 2^32, checked against the plain triple loop in unsigned arithmetic.
 *
 *   cc multiply.c $(pkg-config --cflags --libs matkit) -o multiply && ./multiply */
#include <matkit/matkit.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { M = 300, K = 200, N = 100 };

int main(void) {
    int8_t* a = malloc(sizeof(int8_t) * M * K);
    int32_t* b = malloc(sizeof(int32_t) * K * N);
    int32_t* c = malloc(sizeof(int32_t) * M * N);
    if (a == NULL || b == NULL || c == NULL) return 1;
    for (int i = 0; i < M * K; ++i) a[i] = (int8_t)(i * 37 % 256 - 128);
    for (int i = 0; i < K * N; ++i) b[i] = (int32_t)((uint32_t)i * 2654435761u);

    /* As a BLAS GEMM takes them: m, n, k, then each matrix and its leading
     * dimension; 0 threads takes every core the process may run on. */
    if (matkit_multiply(M, N, K, MATKIT_INT8, a, K, MATKIT_INT32, b, N, c, N, MATKIT_OVERWRITE, 0) != MATKIT_OK) {
        fprintf(stderr, "multiply: %s\n", matkit_last_error());
        return 1;
    }

    for (int i = 0; i < M; ++i) {
        for (int j = 0; j < N; ++j) {
            uint32_t sum = 0;
            for (int p = 0; p < K; ++p) sum += (uint32_t)(int32_t)a[i * K + p] * (uint32_t)b[p * N + j];
            if ((int32_t)sum != c[i * N + j]) {
                fprintf(stderr, "multiply: C[%d][%d] is %d, not %d\n", i, j, c[i * N + j], (int32_t)sum);
                return 1;
            }
        }
    }
    printf("C = A x B, %d x %d by %d x %d, exact (libmatkit %s)\n", M, K, K, N, matkit_version());
    free(a);
    free(b);
    free(c);
    return 0;
}
