"""The multipliers and links at the names of their files: a scratch file is
made fresh, so nothing that another name points to is ever written; a C that
is A or B under another name is refused before any file changes."""

import os
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

N = 5
SPANCALC_ORDER = 10


class Multiplier:
    def __init__(self, name, program, size_text, scratch, processes):
        self.name = name
        self.program = program
        self.size_text = size_text
        self.scratch = scratch  # the scratch file's name, None without one
        self.processes = processes

    def file(self, letter):
        return f"{letter}{self.size_text}.bin"

    def command(self):
        args = [] if self.name == "spancalc" else [self.size_text]
        return launch.mpirun_command(self.processes, self.program, *args)


MULTIPLIERS = [
    Multiplier("cellfarm", "cellfarm", str(N), f"BT{N}.txt", 4),
    Multiplier("rowfarm", "rowfarm", str(N), f"BT{N}.bin", 4),
    Multiplier("spancalc", launch.test_program_path(f"spancalc_order{SPANCALC_ORDER}"), str(SPANCALC_ORDER), None, 3),
    Multiplier("tilecalc", "tilecalc", str(N), None, 4),
]


def scratch_symlink_elsewhere(m, d):
    os.symlink("other.bin", os.path.join(d, m.scratch))


def scratch_symlink_to_b(m, d):
    os.symlink(m.file("B"), os.path.join(d, m.scratch))


def scratch_hard_link(m, d):
    os.link(os.path.join(d, "other.bin"), os.path.join(d, m.scratch))


def c_linked_to_a(m, d):
    os.remove(os.path.join(d, m.file("C")))
    os.symlink(m.file("A"), os.path.join(d, m.file("C")))


def c_linked_to_b(m, d):
    os.remove(os.path.join(d, m.file("C")))
    os.link(os.path.join(d, m.file("B")), os.path.join(d, m.file("C")))


# fault, how it is made, the input C would be (None: the run goes well)
FAULTS = [
    ("symbolic link at the scratch name to another file", scratch_symlink_elsewhere, None),
    ("symbolic link at the scratch name to B", scratch_symlink_to_b, None),
    ("hard link at the scratch name", scratch_hard_link, None),
    ("C a symbolic link to A", c_linked_to_a, "A"),
    ("C a hard link to B", c_linked_to_b, "B"),
]


class Links(kh.KitTestCase):
    def prepare(self, multiplier, make_fault, directory, rng):
        n = int(multiplier.size_text)
        a, b = kh.random_matrix(n, rng), kh.random_matrix(n, rng)
        os.mkdir(directory)
        for letter, matrix in (("A", a), ("B", b), ("C", np.zeros((n, n)))):
            np.asarray(matrix, dtype="<i4").tofile(os.path.join(directory, multiplier.file(letter)))
        with open(os.path.join(directory, "other.bin"), "wb") as other:
            other.write(b"another name's bytes")
        make_fault(multiplier, directory)
        return kh.reference_multiply(a, b)

    def test_links_at_the_names_of_a_run(self):
        rng = np.random.default_rng(11)
        rows = [(m, fault, make, input_c) for m in MULTIPLIERS for fault, make, input_c in FAULTS
                if m.scratch or input_c]
        directories = [self.path(str(i)) for i in range(len(rows))]
        products = [self.prepare(m, make, d, rng) for (m, _, make, _), d in zip(rows, directories)]
        before = [self.tree(d) for d in directories]
        with ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda row: launch.run_command(row[0][0].command(), row[1], timeout=60),
                                    zip(rows, directories)))
        for (m, fault, _, input_c), directory, product, snapshot, result in zip(rows, directories, products, before,
                                                                              results):
            with self.subTest(program=m.name, fault=fault):
                after = self.tree(directory)
                if input_c:
                    self.assertNotEqual(result.status, 0)
                    self.assertEqual(self.own_lines(result, m.name),
                                     [f"{m.name}: {m.file('C')}: is the same file as {m.file(input_c)}, "
                                      "which the run reads"], result.stderr.decode())
                    self.assertEqual(result.stdout, b"")
                    self.assertEqual(after, snapshot)
                    continue
                self.assertEqual(result.status, 0, result.stderr.decode())
                n = int(m.size_text)
                c = np.fromfile(os.path.join(directory, m.file("C")), dtype="<i4").reshape(n, n)
                np.testing.assert_array_equal(c, product)
                # The link is gone with the scratch file; everything else is as it was.
                changed = {m.file("C"), m.scratch}
                self.assertNotIn(m.scratch, after)
                self.assertEqual({k: v for k, v in after.items() if k not in changed},
                                 {k: v for k, v in snapshot.items() if k not in changed})


if __name__ == "__main__":
    unittest.main()
