#!/usr/bin/python3
"""numpy_rate float32|int32 N RUNS THREADS A B C: numpy's matrix product (`@`)
on the kit's files, timed as bench/baselines/peer_product.hpp says for the
C++ peers, and printing the same line of figures. The entries become
float32 before the clock starts (float32); int32's product is numpy's own
loop, which wraps modulo 2^32 and runs in one thread whatever THREADS says.
THREADS limits the BLAS under numpy (threadpoolctl), whose name, version and
core are printed with numpy's."""

import sys
import time

import numpy as np
import threadpoolctl

WARM_UP_ORDER = 64


def read_matrix(path, n):
    return np.fromfile(path, dtype="<i4", count=n * n).reshape(n, n)


def wrapped(c):
    """C modulo 2^32 as int32; a float32 result is whole, so the float64
    residue of it is exact."""
    if c.dtype == np.int32:
        return c
    return np.fmod(c.astype(np.float64), 2.0**32).astype(np.int64).astype(np.uint32).view(np.int32)


def blas_text():
    blas = [pool for pool in threadpoolctl.threadpool_info() if pool["user_api"] == "blas"]
    if not blas:
        return "no BLAS"
    return f"{blas[0]['internal_api']} {blas[0]['version']} {blas[0].get('architecture', '')}".strip()


def main():
    if len(sys.argv) != 8 or sys.argv[1] not in ("float32", "int32"):
        sys.exit("usage: numpy_rate float32|int32 N RUNS THREADS A B C")
    kind, n, runs, threads = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    a_path, b_path, c_path = sys.argv[5:8]
    with threadpoolctl.threadpool_limits(limits=threads, user_api="blas"):
        a = read_matrix(a_path, n).astype(kind)
        b = read_matrix(b_path, n).astype(kind)
        order = min(n, WARM_UP_ORDER)
        a[:order, :order] @ b[:order, :order]
        seconds = []
        for _ in range(runs):
            start = time.perf_counter()
            c = a @ b
            seconds.append(time.perf_counter() - start)
    wrapped(c).astype("<i4").tofile(c_path)
    median = sorted(seconds)[len(seconds) // 2]
    used = threads if kind == "float32" else 1
    print(f"numpy {np.__version__} ({blas_text()}) {kind} @ n {n} threads {used} {median:.6f} s"
          f" {2 * n ** 3 / median / 1e9:.3f} Gop/s", flush=True)


if __name__ == "__main__":
    main()
