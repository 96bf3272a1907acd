"""Exact products of integer matrices modulo 2^32, by libmatkit.

    matkit.matmul(a, b, threads=None)

returns a new C-ordered int32 array equal to (a.astype(int64) @
b.astype(int64)) reduced modulo 2^32, for 2-D arrays of int8, uint8, int16,
uint16 or int32 entries, on `threads` threads (None: the cores the process
may run on). The product runs without the GIL.

    matkit.layout(comm, m, k, n)
    matkit.multiply(comm, m, k, n, a_block, b_block)

are the distributed product over an mpi4py communicator: `layout` says which
rows and columns of A (m x k), B (k x n) and C (m x n) this rank holds, and
`multiply` takes this rank's blocks of A and B and returns its block of C.
Every rank of `comm` takes part; the library uses a duplicate of it.

The library is reached through ctypes, the standard library's foreign
function interface to its C API (matkit.h): nothing is compiled against the
Python interpreter, so one build serves every Python 3."""

import ctypes
import operator
from collections import namedtuple

import numpy as np

from matkit._location import LIBRARY

__all__ = ["matmul", "layout", "multiply", "version", "default_threads", "Block", "Layout"]

_library = ctypes.CDLL(LIBRARY)

# The C API's entry types, statuses and modes.
_TYPES = {np.dtype(np.int8): 0, np.dtype(np.uint8): 1, np.dtype(np.int16): 2, np.dtype(np.uint16): 3,
          np.dtype(np.int32): 4}
_OK, _BAD_ARGUMENT, _NO_MEMORY = 0, 1, 2
_OVERWRITE = 0

_int64, _int = ctypes.c_int64, ctypes.c_int
_pointer = ctypes.c_void_p
_operands = [_int, _pointer, _int64, _int, _pointer, _int64, _pointer, _int64, _int]
_library.matkit_last_error.restype = ctypes.c_char_p
_library.matkit_version.restype = ctypes.c_char_p
_library.matkit_default_threads.restype = _int
_library.matkit_multiply.argtypes = [_int64, _int64, _int64, *_operands, _int]
_library.matkit_multiply.restype = _int


class Block(namedtuple("Block", "first_row rows first_column columns")):
    """Rows [first_row, first_row + rows) and columns [first_column,
    first_column + columns) of a matrix."""

    def of(self, matrix):
        """This block of a whole matrix."""
        return matrix[self.first_row:self.first_row + self.rows, self.first_column:self.first_column + self.columns]


class _CBlock(ctypes.Structure):
    _fields_ = [("first_row", _int64), ("rows", _int64), ("first_column", _int64), ("columns", _int64)]


class _CLayout(ctypes.Structure):
    _fields_ = [("grid_rows", _int), ("grid_columns", _int), ("grid_row", _int), ("grid_column", _int),
                ("a", _CBlock), ("b", _CBlock), ("c", _CBlock)]


Layout = namedtuple("Layout", "grid_rows grid_columns grid_row grid_column a b c")


def version():
    """libmatkit's version, as "1.2.0"."""
    return _library.matkit_version().decode()


def default_threads():
    """The cores that this process may run on."""
    return _library.matkit_default_threads()


def _raise(status):
    line = _library.matkit_last_error().decode(errors="replace")
    if status == _BAD_ARGUMENT:
        raise ValueError(line)
    if status == _NO_MEMORY:
        raise MemoryError(line)
    raise RuntimeError(line)


def _rows(name, array):
    """A 2-D array of an entry type the library takes, as rows of entries
    that lie together (a copy where they do not), and its leading dimension
    in entries."""
    if not isinstance(array, np.ndarray):
        raise TypeError(f"{name} is a {type(array).__name__}, not a numpy array")
    if array.ndim != 2:
        raise ValueError(f"{name} has {array.ndim} dimension{'s' if array.ndim != 1 else ''}, not 2")
    dtype = array.dtype.newbyteorder("=") if array.dtype.byteorder not in "=|" else array.dtype
    if dtype not in _TYPES:
        raise TypeError(f"{name} has entries of type {array.dtype}; matkit takes int8, uint8, int16, uint16 and "
                        "int32")
    array = array.astype(dtype, copy=False)
    size = array.itemsize
    rows, columns = array.shape
    stride = array.strides[0]
    if (not array.flags.aligned or (array.strides[1] != size and columns > 1) or stride % size
            or (stride < columns * size and rows > 1)):
        array = np.array(array, order="C")  # a new array, aligned for its entries
        stride = columns * size
    return array, max(stride // size, columns, 1)


def matmul(a, b, threads=None):
    """(a.astype(int64) @ b.astype(int64)) modulo 2^32, as a new C-ordered
    int32 array."""
    a, lda = _rows("a", a)
    b, ldb = _rows("b", b)
    (m, k), (k_of_b, n) = a.shape, b.shape
    if k != k_of_b:
        raise ValueError(f"the inner sizes differ: a is {m} x {k} and b is {k_of_b} x {n}")
    threads = _thread_count(threads)
    if m == 0 or n == 0 or k == 0:
        return np.zeros((m, n), dtype=np.int32)
    # Left unset, as the call writes every entry: numpy's zeros come as
    # pages that each fault while the product is written, which costs a
    # tenth of a product of order 3000.
    c = np.empty((m, n), dtype=np.int32)
    status = _library.matkit_multiply(m, n, k, _TYPES[a.dtype], a.ctypes.data, lda, _TYPES[b.dtype], b.ctypes.data,
                                      ldb, c.ctypes.data, n, _OVERWRITE, threads or 0)
    if status != _OK:
        _raise(status)
    return c


def _thread_count(threads):
    """The count of threads as the C API takes it: 0 for the default."""
    if threads is None:
        return 0
    try:
        count = operator.index(threads)
    except TypeError:
        count = 0
    if not 1 <= count <= 2 ** 31 - 1:
        raise ValueError(f"threads is {threads!r}, not a count from 1 to {2 ** 31 - 1}")
    return count


def _fortran_handle(comm):
    """mpi4py's communicator as the C API takes it from other languages."""
    return comm.py2f()


def layout(comm, m, k, n):
    """The blocks of A, B and C that this rank of `comm` holds."""
    given = _CLayout()
    function = _library.matkit_layout_of_f
    function.argtypes = [_int, _int64, _int64, _int64, ctypes.POINTER(_CLayout)]
    function.restype = _int
    status = function(_fortran_handle(comm), m, n, k, ctypes.byref(given))
    if status != _OK:
        _raise(status)
    blocks = [Block(block.first_row, block.rows, block.first_column, block.columns)
              for block in (given.a, given.b, given.c)]
    return Layout(given.grid_rows, given.grid_columns, given.grid_row, given.grid_column, *blocks)


def multiply(comm, m, k, n, a_block, b_block):
    """Collective over `comm`: this rank's block of C = A x B, from its
    blocks of A and B as layout() gives them."""
    # A rank whose own arguments are wrong tells the others before the call,
    # which they would otherwise wait in for it.
    problem = None
    try:
        here = layout(comm, m, k, n)
        a_block, lda = _block("a_block", a_block, here.a)
        b_block, ldb = _block("b_block", b_block, here.b)
    except (TypeError, ValueError) as error:
        problem = error
    _agree(comm, problem)
    c = np.empty((here.c.rows, here.c.columns), dtype=np.int32)  # the call writes every entry, as in matmul
    function = _library.matkit_multiply_distributed_f
    function.argtypes = [_int, _int64, _int64, _int64, *_operands[:-1], _int]
    function.restype = _int
    status = function(_fortran_handle(comm), m, n, k, _TYPES[a_block.dtype], a_block.ctypes.data, lda,
                      _TYPES[b_block.dtype], b_block.ctypes.data, ldb, c.ctypes.data, max(c.shape[1], 1), _OVERWRITE)
    if status != _OK:
        _raise(status)
    return c


def _agree(comm, problem):
    """Raises the problem of the lowest rank of `comm` that has one, on every
    rank, worded there as the library words another rank's problem."""
    seen = None
    if problem is not None:
        from mpi4py import MPI
        seen = (type(problem), str(problem), MPI.Get_processor_name())
    problems = comm.allgather(seen)
    first = next((rank for rank, seen in enumerate(problems) if seen is not None), None)
    if first is None:
        return
    kind, line, host = problems[first]
    if first != 0:
        line += f" (on process {first}, host {host})"
    if first == comm.Get_rank():
        raise kind(line) from problem
    raise kind(line)


def _block(name, array, block):
    """A rank's block as the library takes it, checked against its layout."""
    array, stride = _rows(name, array)
    if array.shape != (block.rows, block.columns):
        raise ValueError(f"{name} is {array.shape[0]} x {array.shape[1]}; this rank holds {block.rows} x "
                         f"{block.columns}")
    return array, stride
