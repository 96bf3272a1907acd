"""rawfill, eyefill, textfill and pairfill: refusals, names, file formats,
and values that are glibc's own sequence for a seed taken from the clock."""

import ctypes
import os
import stat
import sys
import threading
import time
import unittest

import numpy as np

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

libc = ctypes.CDLL("libc.so.6")

HINT = "Use 'A', 'B' or 'C' for matrix name, any integer (don't use commas) for 'n'.\n"
NAME_ERRORS = {"rawfill": "Mucked up name.\n", "eyefill": "Mucked up name.\n", "textfill": "Unacceptible name.\n"}
EXTENSIONS = {"rawfill": ".bin", "eyefill": ".bin", "textfill": ".txt"}


def usage(program):
    return f"Required use: ./{program} A n   where 'A' is matrix name, 'n' is size.\n"


def report(program, message):
    return f"\nError: {message}\n" + usage(program) + HINT + "\n"


def rand_sequence(seed, count):
    libc.srand(ctypes.c_uint(seed))
    return [libc.rand() for _ in range(count)]


def random_entry(r):
    return int(20.0 * (r / 2147483647.0) - 10.0)


def b_list_entry(r):
    return int(10.0 * (r / 2147483647.0))


def full_values(seed, n):
    return [random_entry(r) for r in rand_sequence(seed, n * n)]


def diagonal_values(seed, n):
    draws = iter(rand_sequence(seed, 40 * n + 100))
    values = [0] * (n * n)
    for k in range(n):
        entry = 0
        while entry == 0:
            entry = random_entry(next(draws))
        values[k * (n + 1)] = entry
    return values


def as_text(values, n):
    rows = (values[r * n:(r + 1) * n] for r in range(n))
    return "".join("".join(f"{v} " for v in row) + "\n" for row in rows).encode()


def as_binary(values):
    return np.array(values, dtype="<i4").tobytes()


EXPECTED_CONTENT = {
    "rawfill": lambda seed, n: as_binary(full_values(seed, n)),
    "eyefill": lambda seed, n: as_binary(diagonal_values(seed, n)),
    "textfill": lambda seed, n: as_text(full_values(seed, n), n),
}


class GeneratorCase(kh.KitTestCase):
    def run_seeded(self, program, *args):
        """Runs a generator and gives the seeds it may have taken: the
        seconds of the clock from before the run to after it."""
        before = int(time.time())
        result = self.run_program(program, *args)
        after = int(time.time())
        # The program's clock may be the kernel's coarse one, a tick behind
        # at a second's boundary.
        return result, range(before - 1, after + 1)

    def assertFromOneSeed(self, content, seeds, expected_for_seed):
        self.assertTrue(any(content == expected_for_seed(seed) for seed in seeds),
                        "no seed in the seconds of the run reproduces the file")


class Refusals(GeneratorCase):
    def test_each_refusal_prints_its_report_and_leaves_no_file(self):
        for program in ("rawfill", "eyefill", "textfill"):
            ext = EXTENSIONS[program]
            cases = [
                ((), report(program, "Use parameters in command line.\n")),
                (("A",), report(program, "Parameter missing in command line.\n")),
                (("A", "3", "x"), report(program, "Too many parameters in command line.\n")),
                (("a", "3"), report(program, NAME_ERRORS[program])),
                (("", "3"), report(program, NAME_ERRORS[program])),
                (("x", "0"), report(program, NAME_ERRORS[program])),  # the name is tested first
                (("A", "0"), "Size = 0.\n" + report(program, "Size should be an integer less than 3 zillion.\n")),
                (("B", "x5"), "Size = 0.\n" + report(program, "Size should be an integer less than 3 zillion.\n")),
                (("C", "0x10"), "Size = 0.\n" + report(program, "Size should be an integer less than 3 zillion.\n")),
                (("Anowhere/A", "3"), f"Size = 3.\nFile = Anowhere/A3{ext}.\n" +
                 report(program, "File open failed - call Orlo.\n")),
            ]
            for args, expected in cases:
                with self.subTest(program=program, args=args):
                    result = self.run_program(program, *args)
                    self.assertEqual(result.text, expected)
                    self.assertEqual(result.status, 1)
                    self.assertEqual(self.files(), [])

    def test_an_existing_file_is_left_alone_by_a_refused_run(self):
        self.write_bytes("A0.bin", b"keep")
        self.assertEqual(self.run_program("rawfill", "A", "0").status, 1)
        self.assertEqual(self.read_bytes("A0.bin"), b"keep")


class NamesAndSizes(GeneratorCase):
    def test_the_size_text_is_copied_as_typed(self):
        cases = [  # program, name, size text, file, n, order
            ("rawfill", "A", "3", "A3.bin", 3, 3),
            ("rawfill", "A", "-3", "A-3.bin", -3, 3),
            ("rawfill", "B", "007", "B007.bin", 7, 7),
            ("rawfill", "B", "+7", "B+7.bin", 7, 7),
            ("rawfill", "A", "5x", "A5x.bin", 5, 5),
            ("rawfill", "A", "1,000", "A1,000.bin", 1, 1),
            ("rawfill", "A", " 5", "A 5.bin", 5, 5),
            ("rawfill", "Apple", "4", "Apple4.bin", 4, 4),
            ("eyefill", "C", "0100", "C0100.bin", 100, 100),
            ("eyefill", "A", "-2", "A-2.bin", -2, 2),
            ("textfill", "Apple", "4", "Apple4.txt", 4, 4),
        ]
        for program, name, size_text, file, n, order in cases:
            with self.subTest(program=program, size_text=size_text):
                result = self.run_program(program, name, size_text)
                self.assertEqual(result.status, 0)
                self.assertEqual(result.text, f"Size = {n}.\nFile = {file}.\n")
                self.assertEqual(self.files(), [file])
                if program != "textfill":
                    self.assertEqual(os.path.getsize(self.path(file)), 4 * order * order)
                os.remove(self.path(file))

    def test_an_existing_file_is_replaced(self):
        self.write_bytes("A2.bin", b"x" * 1000)
        self.assertEqual(self.run_program("rawfill", "A", "2").status, 0)
        self.assertEqual(os.path.getsize(self.path("A2.bin")), 16)


class Values(GeneratorCase):
    def test_files_hold_glibcs_sequence_for_the_seed_of_the_run(self):
        # rawfill 1100, textfill 700 and 513 are made in several blocks of
        # 2^18 positions, by more than one thread, with rows cut by the block
        # ends (513: one block and 1025 positions).
        cases = [("rawfill", 50), ("rawfill", -4), ("rawfill", 1100), ("textfill", 7), ("textfill", -3),
                 ("textfill", 1), ("textfill", 700), ("textfill", 513),
                 ("eyefill", 9), ("eyefill", 1), ("eyefill", -1), ("eyefill", -5)]
        for program, n in cases:
            with self.subTest(program=program, n=n):
                name = f"A{n}{EXTENSIONS[program]}"
                result, seeds = self.run_seeded(program, "A", str(n))
                self.assertEqual(result.status, 0)
                self.assertFromOneSeed(self.read_bytes(name), seeds,
                                       lambda seed: EXPECTED_CONTENT[program](seed, abs(n)))

    def test_text_rows_end_after_n_values_each_followed_by_a_blank(self):
        self.run_program("textfill", "B", "2")
        lines = self.read_bytes("B2.txt").decode().split("\n")
        self.assertEqual(len(lines), 3)
        self.assertEqual(lines[2], "")
        for line in lines[:2]:
            self.assertRegex(line, r"^-?\d+ -?\d+ $")

    def test_diagonal_entries_are_nonzero_and_all_others_zero(self):
        self.run_program("eyefill", "A", "3")
        values = np.frombuffer(self.read_bytes("A3.bin"), dtype="<i4")
        self.assertEqual(list(np.flatnonzero(values)), [0, 4, 8])
        self.assertTrue(all(-10 <= v <= 10 for v in values))

    def test_two_runs_within_one_second_write_identical_files(self):
        for program in ("rawfill", "eyefill", "textfill"):
            with self.subTest(program=program):
                for _ in range(5):
                    # The programs' time() reads a coarse clock that may lag
                    # this one by a few milliseconds: the pair starts just
                    # after a second has begun, not at its very end.
                    time.sleep(1.05 - time.time() % 1)
                    start = int(time.time())
                    self.run_program(program, "A", "30")
                    first = self.read_bytes(f"A30{EXTENSIONS[program]}")
                    self.run_program(program, "A", "30")
                    if int(time.time()) == start:
                        break
                else:
                    self.skipTest("every pair of runs crossed a second boundary")
                self.assertEqual(self.read_bytes(f"A30{EXTENSIONS[program]}"), first)


class LargeSizes(GeneratorCase):
    def test_diagonal_positions_stay_exact_above_46340(self):
        """A size whose square passes 2^31: the file streams into a FIFO and
        every 64th block of it is checked, all of it counted."""
        n = 46341
        fifo = self.path(f"A{n}.bin")
        os.mkfifo(fifo)
        counted = {}

        def check_stream():
            with open(fifo, "rb", buffering=0) as stream:
                offset = block_index = wrong = 0
                while True:
                    block = stream.read(1 << 20)
                    if not block:
                        break
                    if block_index % 64 == 0 or len(block) % 4:
                        whole = block[:len(block) - len(block) % 4]
                        values = np.frombuffer(whole, dtype="<i4")
                        first = offset // 4
                        nonzero = set((np.flatnonzero(values) + first).tolist())
                        expected = set(range(-(-first // (n + 1)) * (n + 1), first + values.size, n + 1))
                        wrong += nonzero != expected
                    offset += len(block)
                    block_index += 1
                counted["bytes"], counted["wrong"] = offset, wrong

        reader = threading.Thread(target=check_stream)
        reader.start()
        result = self.run_program("eyefill", "A", str(n), timeout=240)
        reader.join(60)
        self.assertEqual(result.status, 0)
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(counted.get("bytes"), 4 * n * n)
        self.assertEqual(counted.get("wrong"), 0)


class FailedWrites(GeneratorCase):
    """A generator whose output cannot be written, or could never exist,
    ends with status 1 and one line naming the file and the system's reason,
    and takes back what it wrote; no other file changes."""

    SIZE = 200  # 160000 bytes of binary values, more than the small filesystem holds

    def expectations(self, program):
        """The output's name, the stdout of a run that reached the open, and
        the first words of its stderr line."""
        if program == "pairfill":
            return "A9.txt", "", "pairfill: A9.txt: "
        name = f"A{self.SIZE}{EXTENSIONS[program]}"
        return name, f"Size = {self.SIZE}.\nFile = {name}.\n", f"{program}: {name}: "

    def run_generator(self, program, directory, size=None, limit_file_size=False):
        args = [] if program == "pairfill" else ["A", size or str(self.SIZE)]
        command = [launch.program_path(program), *args]
        if limit_file_size:
            # No byte may be written; the signal of a file too large is ignored.
            command = ["sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"", *command]
        return launch.run_command(command, directory, timeout=60)

    def assertFailed(self, result, before, directory, stdout, stderr):
        self.assertEqual(result.status, 1)
        self.assertEqual(result.text, stdout)
        self.assertEqual(result.stderr.decode(), stderr)
        self.assertEqual(self.tree(directory), before)

    def test_writes_that_fail(self):
        small = self.small_filesystem("small")
        for program in ("rawfill", "eyefill", "textfill", "pairfill"):
            name, stdout, prefix = self.expectations(program)
            cases = [  # fault, how the directory is made ready, reason
                ("device that refuses writes", lambda d: os.symlink("/dev/full", os.path.join(d, name)),
                 "No space left on device", False),
                ("file-size limit", lambda d: None, "File too large", True),
            ]
            if small:
                full = program == "pairfill"  # a list is too short to outgrow the filesystem
                cases.append(("full filesystem", self.fill_up if full else (lambda d: None),
                              "No space left on device", False))
            for fault, make_ready, reason, limit in cases:
                with self.subTest(program=program, fault=fault):
                    directory = small if fault == "full filesystem" else self.path(f"{program}-{len(cases)}-{fault}")
                    for leftover in os.listdir(directory) if os.path.isdir(directory) else []:
                        os.remove(os.path.join(directory, leftover))
                    os.makedirs(directory, exist_ok=True)
                    with open(os.path.join(directory, "other.bin"), "wb") as other:
                        other.write(b"another file")
                    make_ready(directory)
                    before = self.tree(directory)
                    result = self.run_generator(program, directory, limit_file_size=limit)
                    self.assertFailed(result, before, directory, stdout, prefix + reason + "\n")

    def test_fifos_without_a_reader_are_refused_at_once(self):
        for program in ("rawfill", "eyefill", "textfill", "pairfill"):
            with self.subTest(program=program):
                self.fresh_directory()
                name, stdout, _ = self.expectations(program)
                os.mkfifo(self.path(name))
                before = self.tree()
                result = self.run_generator(program, self.dir)
                self.assertEqual(result.status, 1)
                report_lines = (report(program, "File open failed - call Orlo.\n") if program != "pairfill"
                                else "\nError: File open failed - call Orlo.\n\n")
                self.assertEqual(result.text, stdout + report_lines)
                self.assertEqual(self.tree(), before)

    def test_sizes_whose_file_could_never_exist_are_refused_before_anything_is_written(self):
        """No file holds more than 2^63 - 1 bytes: 4 n^2 for a binary matrix,
        at least 2 n^2 + n for a text one. A size that passes is run under a
        file-size limit of 0, where its first write fails."""
        largest = 9223372036854775807
        cases = [  # program, size text, refused
            ("rawfill", "2147483647", True), ("eyefill", "2147483647", True), ("textfill", "2147483647", False),
            ("rawfill", "1518500250", True), ("rawfill", "1518500249", False), ("eyefill", "-1518500250", True),
            ("rawfill", "-2147483648", True), ("textfill", "-2147483648", True),
            ("rawfill", "99999999999", True), ("eyefill", "-99999999999999999999", True),
            ("textfill", "99999999999", True),
        ]
        for program, size, refused in cases:
            with self.subTest(program=program, size=size):
                self.fresh_directory()
                result = self.run_generator(program, self.dir, size=size, limit_file_size=True)
                self.assertEqual(result.status, 1)
                n = int(size)
                echo = f"Size = {n}.\n" if -2**31 <= n < 2**31 else ""
                name = f"A{size}{EXTENSIONS[program]}"
                if refused:
                    self.assertEqual(result.text, echo)
                    self.assertEqual(result.stderr.decode(),
                                     f"{program}: size {size} is too large: its file would be larger than the "
                                     f"largest possible file ({largest} bytes)\n")
                else:
                    self.assertEqual(result.text, f"{echo}File = {name}.\n")
                    self.assertEqual(result.stderr.decode(), f"{program}: {name}: File too large\n")
                self.assertEqual(self.files(), [])


class Pairfill(GeneratorCase):
    def expected_lists(self, seed):
        draws = rand_sequence(seed, 18)
        a = "".join(f"{random_entry(r):5d}\n" for r in draws[:9]).encode()
        b = "".join(f"{b_list_entry(r):5d}\n" for r in draws[9:]).encode()
        return a, b

    def test_two_lists_from_one_sequence_and_arguments_ignored(self):
        for args in ((), ("ignored", "7")):
            with self.subTest(args=args):
                self.write_bytes("A9.txt", b"old" * 100)
                result, seeds = self.run_seeded("pairfill", *args)
                self.assertEqual((result.status, result.stdout), (0, b""))
                lists = (self.read_bytes("A9.txt"), self.read_bytes("B9.txt"))
                self.assertEqual([len(x) for x in lists], [54, 54])
                self.assertFromOneSeed(lists, seeds, self.expected_lists)

    def test_a_list_that_cannot_be_opened_is_reported(self):
        os.mkdir(self.path("B9.txt"))
        result = self.run_program("pairfill")
        self.assertEqual(result.text, "\nError: File open failed - call Orlo.\n\n")
        self.assertEqual(result.status, 1)
        self.assertEqual(len(self.read_bytes("A9.txt")), 54)

    def test_a_failed_close_of_the_b_list_is_the_exit_status(self):
        os.symlink("/dev/full", self.path("B9.txt"))
        result = self.run_program("pairfill")
        self.assertEqual(result.status, 255)


if __name__ == "__main__":
    unittest.main()
