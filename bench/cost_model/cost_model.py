"""The cost model of the kit's four multipliers: the predicted wall time of
one mpirun from the order n, the process count N and a machine's measured
(or assumed) costs. Nothing here runs a program; bench/model measures the
costs and checks the predictions against timed runs.

Times are in seconds, sizes in bytes, rates in operations or bytes per
second. A multiply and an add count as two operations, as tilecalc counts
them."""

import bisect
import math
from dataclasses import dataclass, field

# tilecalc's kernel routes (libmatkit/kernels/routes.hpp) with the bytes of
# the entries that each takes, from the fastest: tilecalc takes the first
# that every process runs and every entry of A and B fits (the byte-pair
# routes avx512bw-8 and avx2-8 where, besides, each pair of products fits 16
# bits, as it does for the kit's -10..10: every case here of 1-byte entries).
ROUTES_FASTEST_FIRST = [("vnni8", 1), ("avx512bw-8", 1), ("vnni16", 2), ("avx-vnni8", 1), ("avx2-8", 1),
                        ("avx-vnni16", 2), ("avx2-16", 2), ("avx512", 4), ("avx2", 4), ("portable", 4)]
ROUTE_ENTRY_BYTES = dict(ROUTES_FASTEST_FIRST)

# The narrowest entries, in bytes, that hold every entry of a case's files:
# the kit's generators write -10..10; full-range entries need all 32 bits.
ENTRIES = {"rawfill": 1, "full range": 4}

# tilecalc's panels carry the same bytes per row in every width: 256 int32
# entries deep, 512 of 16 bits, 1024 of 8. Memory for three panels of A and
# three of B is set aside at the int32 depth before the route is known.
PANEL_ROW_BYTES = 1024
PANEL_BUFFERS = 3


def panel_depth(entry_bytes):
    return PANEL_ROW_BYTES // entry_bytes


@dataclass
class Link:
    """One-way time of a message by its size, from a ping-pong table of
    (bytes, seconds), interpolated linearly between sizes and beyond the
    largest along the last segment, which is the bandwidth."""
    table: list

    @classmethod
    def from_latency_bandwidth(cls, latency, bandwidth):
        return cls([(0, latency), (1 << 30, latency + (1 << 30) / bandwidth)])

    @property
    def latency(self):
        return self.table[0][1]

    @property
    def bandwidth(self):
        (b0, t0), (b1, t1) = self.table[-2], self.table[-1]
        return (b1 - b0) / (t1 - t0) if t1 > t0 else math.inf

    def time(self, size):
        sizes = [b for b, _ in self.table]
        i = bisect.bisect_left(sizes, size)
        if i == 0:
            return self.table[0][1]
        if i == len(sizes):
            i -= 1
        (b0, t0), (b1, t1) = self.table[i - 1], self.table[i]
        return t0 + (t1 - t0) * (size - b0) / (b1 - b0)

    def beyond_small(self, size):
        """What a message of that size costs more than one of 4 bytes."""
        return self.time(size) - self.time(4)


def by_count(values, count):
    """A cost measured at some process counts ({count: value}), at another
    count: linear between measured counts, the nearest one outside them."""
    counts = sorted(values)
    if count <= counts[0]:
        return values[counts[0]]
    if count >= counts[-1]:
        return values[counts[-1]]
    i = bisect.bisect_left(counts, count)
    c0, c1 = counts[i - 1], counts[i]
    return values[c0] + (values[c1] - values[c0]) * (count - c0) / (c1 - c0)


@dataclass
class Machine:
    """The costs a run pays. Ranks fill the hosts in order, `slots` to a host;
    `near` is the link between ranks of one host, `far` between hosts (the
    same on one machine). Costs that the processes of one host share (file
    reads, the kernel's memory bandwidth) are looked up by how many
    processes share a host: `shared_by` is None when every process shares
    one machine, as the namespace hosts do."""
    name: str
    startup_times: dict           # mpirun, MPI's start and end, by process count
    near: Link
    far: Link
    slots: int
    serve: dict                   # a farm master's bare answer to a request, by workers asking
    read_at_1: dict               # one-int MPI_File_read_at, by processes reading at once
    read_at_row: float            # MPI_File_read_at of row_ints ints, one process
    seek_read_1: float            # fseek + 4-byte fread
    seek_read_row: float          # fseek + fread of row_ints ints
    row_ints: int
    dot_rate: float               # the farms' dot product, ops/s
    kernel_rate: dict             # tilecalc's kernel, ops/s per process: {route: {processes at once: rate}}
    taking_memory: dict           # tilecalc taking its tiles' pages, bytes/s per process, by processes
    local_read: dict              # tilecalc's pread of its tiles on one host, bytes/s per process, by processes
    local_write: dict             # rank 0's gathered write of all of C on one host, bytes/s, by processes
    hosts_read: dict              # tilecalc's pread of its tiles across hosts, bytes/s per process, by processes
    hosts_write: dict             # every host's writer putting its tiles into C, bytes/s of C, by processes
    shared_by: int = None
    notes: dict = field(default_factory=dict)

    def read_at(self, ints):
        """One MPI_File_read_at of that many ints: linear between one and a
        row (a row that measured cheaper than one int adds nothing)."""
        one = by_count(self.read_at_1, 1)
        return one + max(0.0, self.read_at_row - one) * (ints - 1) / (self.row_ints - 1)

    def seek_read(self, ints):
        return self.seek_read_1 + max(0.0, self.seek_read_row - self.seek_read_1) * (ints - 1) / (self.row_ints - 1)

    def startup(self, processes):
        return by_count(self.startup_times, processes)

    def sharing(self, processes):
        return processes if self.shared_by is None else min(processes, self.shared_by)

    def host_of(self, rank):
        return rank // self.slots

    def hosts(self, processes):
        return self.host_of(processes - 1) + 1

    def link(self, first_rank, last_rank):
        """The link a group of consecutive ranks talks over."""
        return self.near if self.host_of(first_rank) == self.host_of(last_rank) else self.far

    @property
    def overhead(self):
        """A send's or receive's own cost, where no wire is waited for."""
        return self.near.latency


def transpose_of_b(machine, n):
    """Rank 0 reads B a column at a time, one seek and 4 bytes an element,
    and writes each column as a row."""
    return n * n * machine.seek_read_1 + n * machine.seek_read(n)


def cellfarm_parts(machine, n, processes):
    """Per entry: what the master spends (its bare answer to a request as
    measured with that many workers asking, two row reads of n ints, and what
    an order of 2n + 1 ints costs beyond a small message), what the collector spends (one single-int write),
    and one worker's whole cycle (its request, the master's service, the
    order's trip, the dot product, its result)."""
    link = machine.link(0, processes - 1)  # the master's link to most of its workers
    order = 4 * (2 * n + 1)
    master = 2 * machine.read_at(n) + link.beyond_small(order) + by_count(machine.serve, processes - 2)
    collector = by_count(machine.read_at_1, 1) + machine.overhead
    cycle = (link.time(4) + 2 * machine.read_at(n) + link.time(order) + 2 * n / machine.dot_rate
             + machine.overhead)
    return master, collector, cycle


def cellfarm(machine, n, processes):
    """Start-up, the transpose, then n^2 entries, each as dear as the
    slowest of: the master's service, the collector's, and a worker's cycle
    shared among the N - 2 workers."""
    master, collector, cycle = cellfarm_parts(machine, n, processes)
    entries = n * n
    workers = processes - 2
    work = max(entries * master, entries * collector, math.ceil(entries / workers) * cycle)
    return machine.startup(processes) + transpose_of_b(machine, n) + work


def rowfarm_parts(machine, n, processes):
    """Per column: the master's service (its bare answer to a request, a
    seek and a read of n ints, what n + 1 ints cost beyond a small message) and a worker's cycle (its request, the service, the
    column's trip, the dot product); per row, a row order and a result."""
    link = machine.link(0, processes - 1)
    message = 4 * (n + 1)
    master = machine.seek_read(n) + link.beyond_small(message) + by_count(machine.serve, processes - 2)
    cycle = link.time(8) + machine.seek_read(n) + link.time(message) + 2 * n / machine.dot_rate
    row = link.time(8) + machine.seek_read(n) + 2 * link.time(message)
    return master, cycle, row


def rowfarm(machine, n, processes):
    """Start-up, the transpose, then the larger of the master's n^2 column
    services and the rows' time: each worker computes about n / (N - 2)
    rows of n columns, whole rows at a time."""
    master, cycle, row = rowfarm_parts(machine, n, processes)
    workers = processes - 2
    work = max(n * n * master + n * row, math.ceil(n / workers) * (n * cycle + row))
    return machine.startup(processes) + transpose_of_b(machine, n) + work


def spancalc_last_span(n, processes):
    entries = n * n
    share = entries // processes
    return entries - share * (processes - 1)


def spancalc(machine, n, processes):
    """Start-up, then the last process's span (it takes the remainder), 2n
    single-int reads and one single-int write an entry, each at the cost of
    one read while all N processes read."""
    per_call = by_count(machine.read_at_1, machine.sharing(processes))
    return machine.startup(processes) + spancalc_last_span(n, processes) * (2 * n + 1) * per_call


def sides(shape):
    """A product's (m, k, n): A is m x k, B k x n; an order n is (n, n, n)."""
    return (shape, shape, shape) if isinstance(shape, int) else tuple(shape)


def grid(processes, m=1, n=1):
    """tilecalc's grid for a product whose C is m x n: the factoring
    rows x columns for which each process receives least of the panels,
    k (m / rows + n / columns), in a tie the squarer, then the one of more
    rows. For a square C that is MPI_Dims_create's grid (12: 4 x 3; a prime
    p: p x 1)."""
    factorings = [(rows, processes // rows) for rows in range(processes, 0, -1) if processes % rows == 0]
    return min(factorings, key=lambda f: (m * f[1] + n * f[0], abs(f[0] - f[1]), -f[0]))


def owner(n, parts, k):
    base, longer = divmod(n, parts)
    if k < longer * (base + 1):
        return k // (base + 1)
    return longer + (k - longer * (base + 1)) // base


def range_end(n, parts, index):
    base, longer = divmod(n, parts)
    return index * base + min(index, longer) + base + (1 if index < longer else 0)


def panel_widths(n, rows, columns, depth):
    """tilecalc's panels: at most `depth` deep, never across the range of
    one process row or column."""
    widths, k = [], 0
    while k < n:
        end = min(range_end(n, columns, owner(n, columns, k)), range_end(n, rows, owner(n, rows, k)), k + depth)
        widths.append(end - k)
        k = end
    return widths


def broadcast(link, processes, size):
    """A binomial tree: ceil(log2 P) rounds of one message each."""
    return 0.0 if processes <= 1 else math.ceil(math.log2(processes)) * link.time(size)


def route_taken(machine, entries):
    """The fastest route that the machine runs (one whose rate it has) and
    the case's entries fit."""
    needed = ENTRIES[entries]
    return next(route for route, width in ROUTES_FASTEST_FIRST if route in machine.kernel_rate and width >= needed)


def largest_tile(shape, processes):
    """The rows and columns of the largest tile of C, and the depth of the
    largest tile of A (its columns) and of B (its rows)."""
    m, k, n = sides(shape)
    rows, columns = grid(processes, m, n)
    return math.ceil(m / rows), math.ceil(n / columns), math.ceil(k / columns), math.ceil(k / rows)


def taken_memory(shape, processes):
    """The bytes whose pages the process of the largest tile takes before the
    read: its tiles of A, B and C and its six int32 panels."""
    tile_rows, tile_columns, a_depth, b_depth = largest_tile(shape, processes)
    tiles = tile_rows * a_depth + b_depth * tile_columns + tile_rows * tile_columns
    return 4 * (tiles + PANEL_BUFFERS * panel_depth(4) * (tile_rows + tile_columns))


def tiles_read(shape, processes):
    """The bytes of A and B that the process of the largest tile reads."""
    tile_rows, tile_columns, a_depth, b_depth = largest_tile(shape, processes)
    return 4 * (tile_rows * a_depth + b_depth * tile_columns)


@dataclass
class TilecalcParts:
    route: str
    setup: float
    read: float
    compute: float
    broadcasts: float
    write: float

    @property
    def total(self):
        return self.setup + self.read + self.compute + self.broadcasts + self.write


def tilecalc_parts(machine, shape, processes, entries="rawfill"):
    """Setup, read, compute, broadcasts and write of the slowest process,
    whose tile is the largest: ceil(m / rows) x ceil(n / columns) for a
    product of (m, k, n), or of order n. The route sets the kernel's rate,
    the panels' depth and the bytes of an entry; the hosts set the I/O path:
    pread of each process's tiles, on one host and across hosts alike, and
    the write of C by one writer per host (on one host, rank 0's gathered
    write)."""
    m, k, n = sides(shape)
    rows, columns = grid(processes, m, n)
    tile_rows, tile_columns, _, _ = largest_tile(shape, processes)
    route = route_taken(machine, entries)
    entry = ROUTE_ENTRY_BYTES[route]
    sharing = machine.sharing(processes)
    setup = taken_memory(shape, processes) / by_count(machine.taking_memory, sharing)
    if machine.hosts(processes) == 1:
        read = tiles_read(shape, processes) / by_count(machine.local_read, sharing)
        write = 4 * m * n / by_count(machine.local_write, sharing)
    else:
        read = tiles_read(shape, processes) / by_count(machine.hosts_read, processes)
        write = 4 * m * n / by_count(machine.hosts_write, processes)
    compute = 2 * tile_rows * tile_columns * k / by_count(machine.kernel_rate[route], sharing)
    # A process row is consecutive ranks; a process column strides by the columns.
    along_row = machine.link(0, columns - 1)
    along_column = machine.link(0, (rows - 1) * columns)
    broadcasts = sum(broadcast(along_row, columns, entry * tile_rows * w) +
                     broadcast(along_column, rows, entry * w * tile_columns)
                     for w in panel_widths(k, rows, columns, panel_depth(entry)))
    return TilecalcParts(route, setup, read, compute, broadcasts, write)


def tilecalc(machine, shape, processes, entries="rawfill"):
    """Start-up, taking the tiles' memory, reading A and B, the kernel's share
    of 2 m k n operations, the panels' broadcasts, writing C."""
    return machine.startup(processes) + tilecalc_parts(machine, shape, processes, entries).total


MODELS = {"cellfarm": cellfarm, "rowfarm": rowfarm, "spancalc": spancalc, "tilecalc": tilecalc}


def predict(machine, multiplier, n, processes, entries="rawfill"):
    """The wall time of one run; only tilecalc's depends on the entries."""
    if multiplier == "tilecalc":
        return tilecalc(machine, n, processes, entries)
    return MODELS[multiplier](machine, n, processes)


def cluster_machine(name, measured, nodes, cores, latency, bandwidth, io_per_node, start, start_per_process):
    """A cluster of `nodes` hosts of `cores` cores each, with the costs that
    stay inside a node taken from a machine measured here (its shared-memory
    link, file reads from the page cache, its kernel routes and memory at
    `cores` processes) and a network of the given latency and bandwidth;
    a node reads and writes the shared filesystem at io_per_node bytes/s, no
    faster than the network, its processes' reads sharing that."""
    per_node_io = min(io_per_node, bandwidth)
    io = {p: per_node_io * max(1, math.ceil(p / cores)) for p in (1, cores * nodes)}
    read_per_process = {p: per_node_io / min(p, cores) for p in (1, cores * nodes)}
    everyone = nodes * cores
    return Machine(
        name=name, startup_times={1: start + start_per_process, everyone: start + start_per_process * everyone},
        near=measured.near, far=Link.from_latency_bandwidth(latency, bandwidth), slots=cores,
        serve={1: by_count(measured.serve, cores - 2)},
        read_at_1={1: by_count(measured.read_at_1, cores)}, read_at_row=measured.read_at_row,
        seek_read_1=measured.seek_read_1, seek_read_row=measured.seek_read_row, row_ints=measured.row_ints,
        dot_rate=measured.dot_rate,
        kernel_rate={route: {1: by_count(rates, cores)} for route, rates in measured.kernel_rate.items()},
        taking_memory={1: by_count(measured.taking_memory, cores)},
        local_read={1: by_count(measured.local_read, cores)}, local_write={1: by_count(measured.local_write, cores)},
        hosts_read=read_per_process, hosts_write=io, shared_by=cores)
