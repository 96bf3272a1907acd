"""The manual pages as the build makes them, in man1/, man3/ and man7/ of
build/man: man finds each by its name with MANPATH=build/man; neither
mandoc nor groff finds anything of level warning or above in any of them;
both render the SYNOPSIS of each page alike; and the synopsis of each
program's page is the usage that the program itself prints."""

import gzip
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
PAGES = sorted([f"{program}.1" for program in PROGRAMS] + ["libmatkit.3", "matkit.7"])
HEADING = re.compile(r"^[A-Z][A-Z ]*$")
# A plain terminal without a locale: ASCII, no pager, and lines wide enough
# for every synopsis.
MAN_ENV = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "MANWIDTH": "160", "MANPAGER": "cat", "PAGER": "cat"}


def page_path(page):
    return os.path.join(MAN_DIR, f"man{page[-1]}", f"{page}.gz")


def plain(text):
    """Rendered text without its overstrikes and escape sequences."""
    return re.sub(r"\x1b\[[0-9;]*m", "", re.sub(r".\x08", "", text))


def run(command, env=None):
    return subprocess.run(command, capture_output=True, text=True, timeout=30, env=env)


def rendered_by_mandoc(page):
    result = run(["mandoc", "-T", "ascii", "-O", "width=160", page_path(page)])
    assert result.returncode == 0, result.stderr
    return plain(result.stdout)


def rendered_by_groff(page):
    """The page as man-db's man shows it, through groff."""
    result = run(["man", "-l", page_path(page)], env=MAN_ENV)
    assert result.returncode == 0, result.stderr
    return plain(result.stdout)


def synopsis(text):
    """The lines of a rendered page's SYNOPSIS, each with its words
    single-spaced."""
    lines, inside = [], False
    for line in text.splitlines():
        if HEADING.match(line):
            inside = line == "SYNOPSIS"
        elif inside and line.strip():
            lines.append(" ".join(line.split()))
    return lines


class Pages(unittest.TestCase):
    def test_every_program_has_a_page_in_the_folder_of_its_section(self):
        built = sorted(name[:-3] for section in ("man1", "man3", "man7")
                       for name in os.listdir(os.path.join(MAN_DIR, section)))
        self.assertEqual(built, PAGES)

    def test_man_finds_every_page_with_the_build_on_manpath(self):
        names = [page[:-2] for page in PAGES]
        result = run(["man", "-w", *names], env=dict(MAN_ENV, MANPATH=os.path.abspath(MAN_DIR)))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([os.path.realpath(line) for line in result.stdout.splitlines()],
                         [os.path.realpath(page_path(page)) for page in PAGES])

    def test_neither_mandoc_nor_groff_warns(self):
        for page in PAGES:
            with self.subTest(page=page):
                lint = run(["mandoc", "-T", "lint", "-W", "warning", page_path(page)])
                self.assertEqual((lint.returncode, lint.stdout + lint.stderr), (0, ""))
                with gzip.open(page_path(page), "rt") as source:
                    groff = subprocess.run(["groff", "-mandoc", "-T", "ascii", "-ww", "-z"], input=source.read(),
                                           capture_output=True, text=True, timeout=30)
                self.assertEqual((groff.returncode, groff.stderr), (0, ""))

    def test_groff_and_mandoc_render_each_synopsis_alike(self):
        for page in PAGES:
            with self.subTest(page=page):
                by_mandoc = synopsis(rendered_by_mandoc(page))
                self.assertTrue(by_mandoc)
                self.assertEqual(synopsis(rendered_by_groff(page)), by_mandoc)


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
            "matconv": lambda: self.usage_of_help("matconv"),
        }
        self.assertEqual(sorted(expected), PROGRAMS)
        for program, usage in expected.items():
            with self.subTest(program=program):
                self.assertEqual(synopsis(rendered_by_mandoc(f"{program}.1")), usage())
                self.assertEqual(self.files(), [])


if __name__ == "__main__":
    unittest.main()
