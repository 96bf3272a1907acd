#!/usr/bin/python3
"""matkit.matmul beside numpy's own integer product: the same result, exact
modulo 2^32, in a fraction of the time.

    PYTHONPATH=<prefix>/lib/python3/dist-packages python3 matmul.py"""

import time

import numpy as np

import matkit

rng = np.random.default_rng(1)
a = rng.integers(-2**31, 2**31, size=(600, 500), dtype=np.int64).astype(np.int32)
b = rng.integers(-128, 128, size=(500, 400), dtype=np.int64).astype(np.int8)

started = time.perf_counter()
c = matkit.matmul(a, b)
ours = time.perf_counter() - started

started = time.perf_counter()
expected = ((a.astype(np.int64) @ b.astype(np.int64)) & 0xFFFFFFFF).astype(np.uint32).view(np.int32)
numpys = time.perf_counter() - started

assert c.dtype == np.int32 and c.flags.c_contiguous and np.array_equal(c, expected)
print(f"matkit.matmul {ours:.4f} s, numpy's int64 product {numpys:.4f} s: the same {c.shape[0]} x {c.shape[1]} "
      f"int32 product (libmatkit {matkit.version()})")
