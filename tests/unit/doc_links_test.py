"""Every relative link in README.md and docs/ leads somewhere: the file or
folder it names exists, and an anchor (#...) names a heading of the page it
points into, as GitHub makes anchors of headings. Links in code are text,
not links, and are left alone."""

import os
import re
import unittest
from collections import Counter

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))

# [text](target) and ![alt](target); the target ends at a blank or the
# closing parenthesis (an optional "title" may follow the blank).
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+).*?\1")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")


def pages():
    """README.md and every markdown page under docs/, as paths from the root."""
    found = ["README.md"]
    for folder, _, files in os.walk(os.path.join(ROOT, "docs")):
        found += [os.path.relpath(os.path.join(folder, name), ROOT) for name in files if name.endswith(".md")]
    return sorted(found)


def page_lines(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as page:
        return page.read().splitlines(keepends=True)


def prose_lines(lines):
    """The lines outside fenced and indented code, each with its number."""
    in_fence = False
    # An indented line is code when it follows a blank line or more code;
    # right after prose it continues that prose (a list item's next line).
    after_blank_or_code = True
    for number, line in enumerate(lines, 1):
        if FENCE.match(line):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        blank = line.strip() == ""
        code = not blank and line.startswith(("    ", "\t")) and after_blank_or_code
        after_blank_or_code = blank or code
        if not code:
            yield number, line


def anchor_of(heading):
    """GitHub's anchor of a heading: lower case, markup and punctuation
    dropped, blanks made hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = re.sub(r"[^\w\- ]", "", text.lower())
    return text.replace(" ", "-")


def anchors(path):
    """Every anchor of a page's headings; a repeated heading gets -1, -2, ..."""
    seen = Counter()
    found = set()
    for _, line in prose_lines(page_lines(path)):
        match = HEADING.match(line)
        if not match:
            continue
        anchor = anchor_of(match.group(2))
        found.add(anchor if seen[anchor] == 0 else f"{anchor}-{seen[anchor]}")
        seen[anchor] += 1
    return found


def paragraphs(lines):
    """(first line number, text) of each run of prose lines, so that a link
    whose text wraps onto the next line is seen whole."""
    first, text, last = None, "", None
    for number, line in prose_lines(lines):
        if last is not None and number != last + 1 or not line.strip():
            if text:
                yield first, text
            first, text = None, ""
        if line.strip():
            first = first or number
            text += line
        last = number
    if text:
        yield first, text


def relative_links(lines):
    """(line number, target) of every link that is not a URL."""
    for first, text in paragraphs(lines):
        text = CODE_SPAN.sub(lambda span: re.sub(r"[^\n]", " ", span.group(0)), text)
        for match in LINK.finditer(text):
            target = match.group(1)
            if not re.match(r"^[a-z][a-z0-9+.-]*:", target):
                yield first + text.count("\n", 0, match.start()), target


class Links(unittest.TestCase):
    def test_every_relative_link_resolves(self):
        broken = []
        for page in pages():
            for number, target in relative_links(page_lines(page)):
                file_part, _, anchor = target.partition("#")
                destination = (os.path.normpath(os.path.join(os.path.dirname(page), file_part))
                               if file_part else page)
                if not os.path.exists(os.path.join(ROOT, destination)):
                    broken.append(f"{page}:{number}: {target}: no {destination}")
                elif anchor and (not destination.endswith(".md") or anchor not in anchors(destination)):
                    broken.append(f"{page}:{number}: {target}: no heading #{anchor} in {destination}")
        self.assertEqual(broken, [])

    def test_the_check_sees_links_and_headings(self):
        # A fault in the parsing itself would pass every page.
        self.assertEqual(anchor_of("Running with either MPI family"), "running-with-either-mpi-family")
        self.assertEqual(anchor_of("The cost model: `bench/model`"), "the-cost-model-benchmodel")
        page = ("See [the\n"
                "MPI page](mpi.md#x), ![a plot](f/x.png \"title\") and `[no link](a.md)`.\n"
                "\n"
                "    [code](c.md)\n"
                "- an item\n"
                "    [continued](d.md)\n"
                "```\n"
                "[fenced](e.md)\n"
                "```\n")
        self.assertEqual(list(relative_links(page.splitlines(keepends=True))),
                         [(1, "mpi.md#x"), (2, "f/x.png"), (6, "d.md")])
        self.assertGreater(sum(1 for page in pages() for _ in relative_links(page_lines(page))), 10)


if __name__ == "__main__":
    unittest.main()
