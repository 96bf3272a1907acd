"""The manual pages as the build makes them: mandoc finds nothing of level
warning or above in any of them, and the synopsis of each program's page is
the usage that the program itself prints."""

import os
import re
import subprocess
import sys
import unittest

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

MAN_DIR = os.environ.get("KIT_MAN_DIR", os.path.join(launch.BIN_DIR, "..", "man"))
PROGRAMS = sorted(os.listdir(launch.BIN_DIR))
HEADING = re.compile(r"^[A-Z][A-Z ]*$")


def rendered(page):
    """The page as plain text: mandoc's ASCII output without its overstrikes."""
    text = subprocess.run(["mandoc", "-T", "ascii", os.path.join(MAN_DIR, page)], capture_output=True,
                          text=True, check=True, timeout=30).stdout
    return re.sub(r".\x08", "", text)


def synopsis(page):
    """The lines of the page's SYNOPSIS, each with its words single-spaced."""
    lines, inside = [], False
    for line in rendered(page).splitlines():
        if HEADING.match(line):
            inside = line == "SYNOPSIS"
        elif inside and line.strip():
            lines.append(" ".join(line.split()))
    return lines


class Lint(unittest.TestCase):
    def test_every_program_has_a_page_and_mandoc_finds_no_warning(self):
        pages = sorted(name for name in os.listdir(MAN_DIR) if re.search(r"\.[17]$", name))
        self.assertEqual(pages, sorted([f"{program}.1" for program in PROGRAMS] + ["matkit.7"]))
        for page in pages:
            with self.subTest(page=page):
                lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", os.path.join(MAN_DIR, page)],
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual((lint.returncode, lint.stdout + lint.stderr), (0, ""))


class Synopses(kh.KitTestCase):
    def usage_of_generator(self, program):
        """"Required use: ./rawfill A n   where ..." gives "rawfill A n"."""
        result = self.run_program(program)
        usage = re.search(r"^Required use: \./(.*?) +where ", result.text, re.MULTILINE)
        self.assertIsNotNone(usage, result.text)
        return [usage.group(1)]

    def usage_of_mpi_program(self, program):
        """The usage in the refusal of a run without its size."""
        result = self.run_mpi(3, program)
        lines = [line for line in kh.KitTestCase.own_lines(result, program) if "usage: " in line]
        self.assertEqual(len(lines), 1, result.stderr.decode())
        return [lines[0].split("usage: ", 1)[1]]

    def usage_of_help(self, program, under_mpi=False):
        """The usage lines of --help, without what each says it does."""
        result = self.run_mpi(1, program, "--help") if under_mpi else self.run_program(program, "--help")
        usage = result.text.split("\n\n", 1)[0].splitlines()
        return [re.split(r"\s{2,}", re.sub(r"^usage:", "", line).strip())[0] for line in usage]

    def test_each_synopsis_is_the_programs_own_usage(self):
        expected = {
            "rawfill": lambda: self.usage_of_generator("rawfill"),
            "eyefill": lambda: self.usage_of_generator("eyefill"),
            "textfill": lambda: self.usage_of_generator("textfill"),
            "intpeek": lambda: self.usage_of_generator("intpeek"),
            # Neither takes an argument, and neither has a usage to print.
            "pairfill": lambda: ["pairfill"],
            "spancalc": lambda: ["mpirun -np N spancalc"],
            "cellfarm": lambda: self.usage_of_mpi_program("cellfarm"),
            "rowfarm": lambda: self.usage_of_mpi_program("rowfarm"),
            # Under the launcher, which the MPI library's memory needs in a
            # sanitizer build, as every run of an MPI program does.
            "tilecalc": lambda: self.usage_of_help("tilecalc", under_mpi=True),
            "matcheck": lambda: self.usage_of_help("matcheck"),
        }
        self.assertEqual(sorted(expected), PROGRAMS)
        for program, usage in expected.items():
            with self.subTest(program=program):
                self.assertEqual(synopsis(f"{program}.1"), usage())
                self.assertEqual(self.files(), [])


if __name__ == "__main__":
    unittest.main()
