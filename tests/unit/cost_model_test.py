"""The cost model's arithmetic on fixed costs, against figures worked out by
hand: which cost bounds each farm, the spans, tilecalc's grid and panels,
and which link a group of ranks talks over."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from cost_model import cost_model as cm  # noqa: E402

US = 1e-6


def machine(slots=64, far=None):
    """Round figures: a message costs 1 us + 1 ns a byte, a single-int read
    1 us (3 us while 4 processes read), a row of 11 ints 2 us, a seek and
    read 1 us and 3 us, the dot product and the kernel 1 and 10 Gop/s; a
    master answers a request in 1 us with one worker asking, 2 us with ten."""
    near = cm.Link.from_latency_bandwidth(1 * US, 1e9)
    startup = {p: 0.5 + 0.01 * p for p in (1, 100)}
    return cm.Machine(name="fixed", startup_times=startup, near=near, far=far or near, slots=slots,
                      serve={1: 1 * US, 10: 2 * US},
                      read_at_1={1: 1 * US, 4: 3 * US}, read_at_row=2 * US, seek_read_1=1 * US,
                      seek_read_row=3 * US, row_ints=11, dot_rate=1e9, kernel_rate={1: 1e10},
                      collective_read={1: 1e9}, collective_write={1: 5e8})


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

    def test_panels_stop_at_every_owner_boundary(self):
        # Rows of 10 in three parts: 0-4, 4-7, 7-10; columns in two: 0-5, 5-10.
        self.assertEqual(cm.panel_widths(10, 3, 2, width=4), [4, 1, 2, 3])
        self.assertEqual(cm.panel_widths(1000, 1, 1), [256, 256, 256, 232])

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

    def test_tilecalc_adds_io_compute_and_one_broadcast_round_per_panel_and_direction(self):
        # n = 512 on 2 x 2: read 8 n^2 / 1 GB/s, write 4 n^2 / 0.5 GB/s,
        # 2 x 256 x 256 x 512 operations at 10 Gop/s, and two panels, each
        # broadcast along the row and the column: 1 us + 262144 ns.
        expected = 0.54 + 2 * 2.097152e-3 + 6.7108864e-3 + 4 * 263.144 * US
        self.assertAlmostEqual(cm.tilecalc(machine(), 512, 4), expected, delta=1e-12)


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
        _, _, broadcasts, _ = cm.tilecalc_parts(hosts, 600, 6)
        along_rows = sum(cm.broadcast(hosts.near, 2, 4 * 200 * w) for w in cm.panel_widths(600, 3, 2))
        along_columns = sum(cm.broadcast(far, 3, 4 * w * 300) for w in cm.panel_widths(600, 3, 2))
        self.assertAlmostEqual(broadcasts, along_rows + along_columns, delta=1e-12)


if __name__ == "__main__":
    unittest.main()
