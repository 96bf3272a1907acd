"""The worked example of docs/file-formats.md, run as it stands: its first
Python block makes the files, its shell line multiplies them under the
build's real launcher, and its last Python block reads the product back and
checks it."""

import os
import re
import shlex
import subprocess
import sys
import unittest

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

PAGE = os.path.join(kh.SOURCE_DIR, "docs", "file-formats.md")
SECTION = "### From numpy and back: a worked example"


def example_blocks():
    """The fenced blocks of the example's section, as (language, text)."""
    with open(PAGE) as page:
        text = page.read()
    section = text[text.index(SECTION):]
    section = section[:section.find("\n## ")] if "\n## " in section else section
    return re.findall(r"```(\w+)\n(.*?)```", section, re.S)


class WorkedExample(kh.KitTestCase):
    def test_the_example_of_the_file_formats_page_runs_as_written(self):
        blocks = example_blocks()
        self.assertEqual([language for language, _ in blocks], ["python", "sh", "python"])
        (_, make), (_, shell), (_, check) = blocks
        self.run_python(make)
        words = shlex.split(shell.strip())
        self.assertEqual(words[:4], ["mpirun", "-np", "4", "tilecalc"], shell)
        result = launch.run_command(launch.mpirun_command(4, "tilecalc", *words[4:]), self.dir, timeout=120)
        self.assertEqual(result.status, 0, result.stderr.decode())
        self.run_python(check)

    def run_python(self, code):
        result = subprocess.run(["/usr/bin/python3", "-c", code], cwd=self.dir, capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, code + result.stderr)


if __name__ == "__main__":
    unittest.main()
