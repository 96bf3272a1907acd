"""The cost model's arithmetic on fixed costs, against figures worked out by
hand: which cost bounds each farm, the spans, tilecalc's grid, route,
panels and I/O path, and which link a group of ranks talks over."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from cost_model import cost_model as cm  # noqa: E402

US = 1e-6


def machine(slots=64, far=None, routes=None):
    """Round figures: a message costs 1 us + 1 ns a byte, a single-int read
    1 us (3 us while 4 processes read), a row of 11 ints 2 us, a seek and
    read 1 us and 3 us, the dot product 1 Gop/s; a master answers a request
    in 1 us with one worker asking, 2 us with ten. An AVX2 processor:
    tilecalc's kernel at 10 Gop/s for int32 entries, 20 for 16-bit ones, 1
    portably; it takes its memory at 1 GB/s, reads on one host at 2 GB/s
    (1 GB/s each while 4 read) and writes C there at 0.4 GB/s; across hosts
    it reads 1 GB/s a process and writes 0.5 GB/s."""
    near = cm.Link.from_latency_bandwidth(1 * US, 1e9)
    startup = {p: 0.5 + 0.01 * p for p in (1, 100)}
    routes = routes or {"portable": 1e9, "avx2": 1e10, "avx2-16": 2e10}
    return cm.Machine(name="fixed", startup_times=startup, near=near, far=far or near, slots=slots,
                      serve={1: 1 * US, 10: 2 * US},
                      read_at_1={1: 1 * US, 4: 3 * US}, read_at_row=2 * US, seek_read_1=1 * US,
                      seek_read_row=3 * US, row_ints=11, dot_rate=1e9,
                      kernel_rate={route: {1: rate} for route, rate in routes.items()},
                      taking_memory={1: 1e9}, local_read={1: 2e9, 4: 1e9}, local_write={1: 4e8},
                      hosts_read={1: 1e9}, hosts_write={1: 5e8})


class Pieces(unittest.TestCase):
    def test_link_interpolates_between_measured_sizes_and_extends_the_last_segment(self):
        link = cm.Link([(4, 1 * US), (1004, 2 * US), (2004, 4 * US)])
        for size, expected in [(0, 1 * US), (4, 1 * US), (504, 1.5 * US), (1504, 3 * US), (3004, 6 * US)]:
            with self.subTest(size=size):
                self.assertAlmostEqual(link.time(size), expected, delta=1e-12)
        self.assertAlmostEqual(link.bandwidth, 1000 / (2 * US))
        self.assertAlmostEqual(link.beyond_small(1504), 2 * US, delta=1e-12)

    def test_costs_by_process_count_are_linear_between_counts_and_flat_outside(self):
        values = {2: 10.0, 6: 30.0}
        for count, expected in [(1, 10.0), (2, 10.0), (3, 15.0), (6, 30.0), (100, 30.0)]:
            with self.subTest(count=count):
                self.assertEqual(cm.by_count(values, count), expected)

    def test_grid_is_as_square_as_the_count_allows(self):
        for processes, expected in [(1, (1, 1)), (4, (2, 2)), (6, (3, 2)), (7, (7, 1)), (12, (4, 3)),
                                    (256, (16, 16))]:
            with self.subTest(processes=processes):
                self.assertEqual(cm.grid(processes), expected)

    def test_grid_follows_the_shape_of_c(self):
        # Few rows of C take a grid of few rows; a C of 4 x 1000 on 8
        # processes receives 4/1 + 1000/8 of a panel's width each on 1 x 8.
        for m, n, processes, expected in [(1, 1000, 8, (1, 8)), (1000, 1, 8, (8, 1)), (4, 1000, 8, (1, 8)),
                                          (3000, 500, 6, (6, 1)), (3000, 1500, 8, (4, 2))]:
            with self.subTest(m=m, n=n, processes=processes):
                self.assertEqual(cm.grid(processes, m, n), expected)

    def test_a_rectangular_product_costs_its_own_terms_and_bytes(self):
        # 64 x 512 by 512 x 2048 on 4 processes: a 1 x 4 grid, tiles of C
        # 64 x 512, of A 64 x 128 and of B 512 x 512; 2 x 64 x 512 x 512
        # operations at 10 Gop/s; reads of 4 x (64 x 128 + 512 x 512) bytes at
        # 1 GB/s; rank 0 writes 4 x 64 x 2048 bytes at 0.4 GB/s.
        parts = cm.tilecalc_parts(machine(), (64, 512, 2048), 4, "full range")
        self.assertEqual(cm.grid(4, 64, 2048), (1, 4))
        self.assertAlmostEqual(parts.compute, 2 * 64 * 512 * 512 / 1e10, delta=1e-12)
        self.assertAlmostEqual(parts.read, 4 * (64 * 128 + 512 * 512) / 1e9, delta=1e-12)
        self.assertAlmostEqual(parts.write, 4 * 64 * 2048 / 0.4e9, delta=1e-12)

    def test_panels_stop_at_every_owner_boundary(self):
        # Rows of 10 in three parts: 0-4, 4-7, 7-10; columns in two: 0-5, 5-10.
        self.assertEqual(cm.panel_widths(10, 3, 2, 4), [4, 1, 2, 3])

    def test_narrower_entries_make_deeper_panels_of_the_same_row_bytes(self):
        for entry_bytes, widths in [(4, [256, 256, 256, 232]), (2, [512, 488]), (1, [1000])]:
            with self.subTest(entry_bytes=entry_bytes):
                self.assertEqual(cm.panel_widths(1000, 1, 1, cm.panel_depth(entry_bytes)), widths)
                self.assertEqual(cm.panel_depth(entry_bytes) * entry_bytes, 1024)

    def test_the_route_is_the_fastest_that_runs_and_the_entries_fit(self):
        avx512_vnni = {"portable": 1, "avx2": 1, "avx2-16": 1, "avx512": 1, "vnni16": 1, "vnni8": 1}
        for routes, entries, expected in [(None, "rawfill", "avx2-16"), (None, "full range", "avx2"),
                                          (avx512_vnni, "rawfill", "vnni8"), (avx512_vnni, "full range", "avx512"),
                                          ({"portable": 1}, "rawfill", "portable")]:
            with self.subTest(routes=routes, entries=entries):
                self.assertEqual(cm.route_taken(machine(routes=routes), entries), expected)

    def test_the_last_span_takes_the_remainder(self):
        # With more processes than entries the last one takes them all.
        for n, processes, expected in [(11, 4, 31), (10, 3, 34), (2, 7, 4)]:
            with self.subTest(n=n, processes=processes):
                self.assertEqual(cm.spancalc_last_span(n, processes), expected)


class Multipliers(unittest.TestCase):
    # Start-up 0.5 s + 0.01 s a process; the transpose of order 11 is
    # 121 seeks of 1 us and 11 row writes of 3 us: 154 us.

    def test_cellfarm_is_bound_by_one_workers_cycle_then_by_the_master(self):
        # Per entry: the master 2 x 2 + 0.088 + 1 = 5.088 us with one worker;
        # that worker's cycle 1.004 + 4 + 1.092 + 0.022 + 1 = 7.118 us.
        self.assertAlmostEqual(cm.cellfarm(machine(), 11, 3), 0.53 + 154 * US + 121 * 7.118 * US, delta=1e-12)
        # Ten workers: 13 cycles each, less than the master's 121 services
        # of 2 x 2 + 0.088 + 2 us.
        self.assertAlmostEqual(cm.cellfarm(machine(), 11, 12), 0.62 + 154 * US + 121 * 6.088 * US, delta=1e-12)

    def test_rowfarm_is_bound_by_whole_rows_of_its_one_worker(self):
        # Per column: the master 3 + 0.044 + 1 = 4.044 us; a worker's cycle
        # 1.008 + 3 + 1.048 + 0.022 = 5.078 us; per row 1.008 + 3 + 2 x 1.048.
        row = 6.104 * US
        self.assertAlmostEqual(cm.rowfarm(machine(), 11, 3), 0.53 + 154 * US + 11 * (11 * 5.078 * US + row),
                               delta=1e-12)
        # Eleven workers, a row each: the master's 3 + 0.044 + 2 us a column bounds.
        self.assertAlmostEqual(cm.rowfarm(machine(), 11, 13), 0.63 + 154 * US + 121 * 5.044 * US + 11 * row,
                               delta=1e-12)

    def test_spancalc_pays_its_last_span_at_the_read_cost_of_all_processes_reading(self):
        # 31 entries of 2 x 11 reads and one write, 3 us each with 4 reading.
        self.assertAlmostEqual(cm.spancalc(machine(), 11, 4), 0.54 + 31 * 23 * 3 * US, delta=1e-12)

    # tilecalc at n = 512 on 2 x 2 takes the pages of tiles of 256 x 256 and
    # six panels of 256 x 256 int32 entries: 4 x (3 + 6) x 65536 bytes at
    # 1 GB/s.
    SETUP = 2.359296e-3

    def test_tilecalc_across_hosts_reads_its_tiles_writes_c_by_host_and_broadcasts_each_panel(self):
        # Two hosts: each process reads its 2 tiles of 256 x 256 ints at
        # 1 GB/s, the hosts write 4 n^2 at 0.5 GB/s; for full-range entries
        # 2 x 256 x 256 x 512 operations at 10 Gop/s and two panels, each
        # broadcast along the row and the column: 1 us + 262144 ns.
        expected = 0.54 + self.SETUP + 5.24288e-4 + 2.097152e-3 + 6.7108864e-3 + 4 * 263.144 * US
        self.assertAlmostEqual(cm.tilecalc(machine(slots=2), 512, 4, "full range"), expected, delta=1e-12)

    def test_tilecalc_on_one_host_reads_its_tiles_and_rank_0_writes_all_of_c(self):
        # Each of 4 reads 2 tiles of 256 x 256 ints at 1 GB/s; rank 0
        # writes 4 n^2 bytes at 0.4 GB/s; the kit's files take avx2-16 at
        # 20 Gop/s.
        parts = cm.tilecalc_parts(machine(), 512, 4)
        self.assertEqual(parts.route, "avx2-16")
        self.assertAlmostEqual(parts.setup, self.SETUP, delta=1e-12)
        self.assertAlmostEqual(parts.read, 5.24288e-4, delta=1e-12)
        self.assertAlmostEqual(parts.write, 2.62144e-3, delta=1e-12)
        self.assertAlmostEqual(parts.compute, 3.3554432e-3, delta=1e-12)

    def test_narrow_routes_broadcast_the_same_panel_bytes_in_fewer_panels(self):
        # n = 2048 on 2 x 2, tiles of 1024: every panel is 1024 x 1024
        # bytes (1 us + 1048576 ns) along the row and the column; int32
        # entries make 8 panels, 16-bit ones 4, 8-bit ones 2.
        avx_vnni = {"avx2": 1e10, "avx-vnni8": 4e10}
        for routes, entries, panels in [(None, "full range", 8), (None, "rawfill", 4), (avx_vnni, "rawfill", 2)]:
            with self.subTest(routes=routes, entries=entries):
                parts = cm.tilecalc_parts(machine(routes=routes), 2048, 4, entries)
                self.assertAlmostEqual(parts.broadcasts, panels * 2 * 1049.576 * US, delta=1e-12)


class Hosts(unittest.TestCase):
    def test_groups_of_ranks_on_one_host_talk_over_the_near_link(self):
        far = cm.Link.from_latency_bandwidth(1e-3, 1e8)
        hosts = machine(slots=2, far=far)
        self.assertIs(hosts.link(0, 1), hosts.near)
        self.assertIs(hosts.link(0, 2), far)
        # A farm's master on host 0 serves workers on other hosts: the far
        # link's latency, twice per cycle, bounds one worker.
        self.assertGreater(cm.cellfarm(hosts, 11, 3) - cm.cellfarm(machine(), 11, 3), 121 * 2 * 1e-3 * 0.99)
        # On a 3 x 2 grid a row is ranks 2r and 2r + 1 on one host; columns cross hosts.
        broadcasts = cm.tilecalc_parts(hosts, 600, 6, "full range").broadcasts
        along_rows = sum(cm.broadcast(hosts.near, 2, 4 * 200 * w) for w in cm.panel_widths(600, 3, 2, 256))
        along_columns = sum(cm.broadcast(far, 3, 4 * w * 300) for w in cm.panel_widths(600, 3, 2, 256))
        self.assertAlmostEqual(broadcasts, along_rows + along_columns, delta=1e-12)


if __name__ == "__main__":
    unittest.main()
