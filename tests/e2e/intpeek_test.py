"""intpeek end to end: start-up errors, the menu, the three options with
their page pauses and pending input, the files and inputs that must not make
it hang, and a run in a real terminal (tmux).

Standard input comes from a pipe and TERM names a known terminal; the output
is cut into screens on the sequence that `clear` prints for that terminal, and
each screen is compared whole."""

import os
import re
import select
import shlex
import shutil
import subprocess
import sys
import threading
import time
import unittest

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

TERMINAL = "xterm"
ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": TERMINAL}
RUN_TIMEOUT = 10


def clear_sequence():
    output = subprocess.run(["clear"], env=ENV, capture_output=True, timeout=RUN_TIMEOUT, check=True).stdout
    if not output:
        raise RuntimeError(f"clear prints nothing for TERM={TERMINAL}")
    return output.decode()


CLEAR = clear_sequence()

USAGE = "Required use: ./intpeek filename where 'filename' is - what else - your file's name!\n"
PAUSE = "\nPress Enter to continue or 'X' to exit: "
END = "\nPress Enter to continue: "
QUERY = "Enter the record that you wish to examine: "
RANGE = "Enter starting & ending record nuumbers, separated by a space: "
# What the program adds when standard input ends.
INPUT_ENDED = "\n"


def start_up(name, n):
    return f"File name is {name}.\nFile contains {n} numbers.\n"


def refusal(message, name=None):
    named = f"File name is {name}.\n" if name is not None else ""
    return f"{named}\nError: {message}\n{USAGE}"


def menu(name, n):
    return (f'MAIN MENU - examine file: "{name}" that has {n} records.\n\n'
            "  1. Display entire contents of file.\n"
            "  2. Specify a single record's value to display.\n"
            "  3. Specify a range of record values to display.\n"
            "  X. Exit.\n\n"
            "Enter selection: ")


def header(name, n):
    return f'Values within "{name}" that has {n} records.\n\n'


def record_line(k, n, value):
    return f"  Record {k} of {n} = {value}\n"


def retry(n):
    return f"Your choice should be between 0 and {n - 1}. Try again.\n" + QUERY


def query_answer(j, value):
    return f"\nRecord {j} contains the value {value}.\n\nPress Enter to continue or CTRL-z to exit: "


def value_of(k):
    """The value stored as record k (counted from 1) in the test files: all
    distinct and nonzero, alternating in sign."""
    return k * 7919 * (-1) ** k


def listing_pages(first_screen, name, n, numbers, value=value_of):
    """The screens of a listing where every page pause is answered with Enter:
    20 lines a page, a new header after each pause, the end prompt last."""
    screens, screen = [], first_screen
    for count, k in enumerate(numbers, 1):
        screen += record_line(k, n, value(k) if 1 <= k <= n else 0)
        if count % 20 == 0:
            screens.append(screen + PAUSE)
            screen = header(name, n)
    return screens + [screen + END]


class IntpeekCase(kh.KitTestCase):
    name = "f.bin"

    def write_records(self, values, trailing=b"", name=None):
        data = b"".join(v.to_bytes(4, "little", signed=True) for v in values)
        self.write_bytes(name or self.name, data + trailing)

    def write_file_of(self, n):
        self.write_records([value_of(k) for k in range(1, n + 1)])

    def view(self, stdin, *args, timeout=RUN_TIMEOUT):
        arguments = args or (self.name,)
        result = self.run_program("intpeek", *arguments, stdin=stdin.encode(), timeout=timeout, env=ENV)
        self.assertEqual(result.stderr, b"")
        return result

    def assertScreens(self, stdin, n, screens, status=0):
        """One whole run: the start-up lines, then the given screens."""
        result = self.view(stdin)
        self.assertEqual(result.status, status)
        self.assertEqual(result.text.split(CLEAR), [start_up(self.name, n), *screens])


class StartUpErrors(IntpeekCase):
    def test_errors_print_the_message_and_usage_and_exit_with_1(self):
        cases = [
            ("no argument", (), refusal("Use parameters in command line.\n")),
            ("two arguments", ("a.bin", "b.bin"), refusal("Too many parameters in command line.\n")),
            ("missing file", ("none.bin",), refusal("File open failed - call Orlo.\n", "none.bin")),
        ]
        for label, args, expected in cases:
            with self.subTest(label):
                result = self.run_program("intpeek", *args, env=ENV, timeout=RUN_TIMEOUT)
                self.assertEqual((result.status, result.text, result.stderr), (1, expected, b""))

    def test_no_argument_exactly(self):
        result = self.run_program("intpeek", env=ENV, timeout=RUN_TIMEOUT)
        self.assertEqual(result.text, "\nError: Use parameters in command line.\n\n"
                                      "Required use: ./intpeek filename where 'filename' is - what else "
                                      "- your file's name!\n")

    def test_unreadable_file(self):
        if os.geteuid() == 0:
            self.skipTest("root reads any file")
        self.write_file_of(1)
        os.chmod(self.path(self.name), 0)
        result = self.view("x\n")
        self.assertEqual((result.status, result.text), (1, refusal("File open failed - call Orlo.\n", self.name)))


class Menu(IntpeekCase):
    def test_exit_with_either_x(self):
        self.write_file_of(3)
        for exit_key in "Xx":
            with self.subTest(exit_key):
                self.assertScreens(f"{exit_key}\n", 3, [menu(self.name, 3), ""])

    def test_other_characters_redraw_the_menu_one_by_one(self):
        self.write_file_of(3)
        # 'a', 'b' and the newline each select nothing; then x ends the run.
        self.assertScreens("ab\nx\n", 3, [menu(self.name, 3)] * 4 + [""])

    def test_name_and_count_of_any_length(self):
        name = "a file with a long name " * 10 + ".bin"
        self.write_records([1, 2], name=name)
        result = self.run_program("intpeek", name, stdin=b"x\n", env=ENV, timeout=RUN_TIMEOUT)
        self.assertEqual(result.text.split(CLEAR), [start_up(name, 2), menu(name, 2), ""])


class WholeFileListing(IntpeekCase):
    def test_empty_file(self):
        self.write_bytes(self.name, b"")
        self.assertScreens("1\n\nx\n", 0, [menu(self.name, 0), header(self.name, 0) + END, menu(self.name, 0), ""])

    def test_trailing_bytes_are_never_shown(self):
        values = [-2**31, -1, 2**31 - 1]
        for extra in (1, 2, 3):
            with self.subTest(trailing_bytes=extra):
                self.write_records(values, trailing=b"\x7f" * extra)
                listing = header(self.name, 3) + "".join(record_line(k, 3, v) for k, v in enumerate(values, 1))
                self.assertScreens("1\n\nx\n", 3, [menu(self.name, 3), listing + END, menu(self.name, 3), ""])

    def test_pages_of_20(self):
        for n in (19, 20, 45):
            with self.subTest(records=n):
                self.write_file_of(n)
                pages = listing_pages(header(self.name, n), self.name, n, range(1, n + 1))
                enters = "\n" * (len(pages) - 1)
                self.assertScreens(f"1\n{enters}\nx\n", n, [menu(self.name, n), *pages, menu(self.name, n), ""])

    def test_twenty_records_end_on_a_screen_with_the_header_alone(self):
        self.write_file_of(20)
        screens = self.view("1\n\n\nx\n").text.split(CLEAR)
        self.assertEqual(screens[3], header(self.name, 20) + END)

    def test_forty_five_records_pause_after_20_and_40(self):
        self.write_file_of(45)
        screens = self.view("1\n\n\n\nx\n").text.split(CLEAR)
        self.assertTrue(screens[2].endswith(record_line(20, 45, value_of(20)) + PAUSE))
        self.assertTrue(screens[3].endswith(record_line(40, 45, value_of(40)) + PAUSE))
        self.assertEqual(screens[4], header(self.name, 45) +
                         "".join(record_line(k, 45, value_of(k)) for k in range(41, 46)) + END)

    def test_a_selection_line_of_1_and_2(self):
        # The 2 is taken by the first read of option 1, and the newline left
        # pending ends the first page pause at once.
        self.write_file_of(45)
        pages = listing_pages(header(self.name, 45), self.name, 45, range(1, 46))
        self.assertScreens("12\n\n\nx\n", 45, [menu(self.name, 45), *pages, menu(self.name, 45), ""])


class PagePause(IntpeekCase):
    def test_x_ends_the_listing_and_clears_at_each_x(self):
        n = 45
        page_1, page_2 = listing_pages(header(self.name, n), self.name, n, range(1, n + 1))[:2]
        range_page_1 = listing_pages(header(self.name, n) + RANGE, self.name, n, range(1, n + 1))[0]
        cases = [
            ("X", "1\nX\n\nx\n", [page_1, END]),
            ("x", "1\nx\n\nx\n", [page_1, END]),
            ("xx in one line", "1\nxx\n\nx\n", [page_1, "", END]),
            ("x among other characters", "1\nabXcd\n\nx\n", [page_1, END]),
            ("x on the second page", "1\n\nx\n\nx\n", [page_1, page_2, END]),
            ("x in a range listing", "3\n1 45\nx\n\nx\n", [range_page_1, END]),
        ]
        self.write_file_of(n)
        for label, stdin, listing in cases:
            with self.subTest(label):
                self.assertScreens(stdin, n, [menu(self.name, n), *listing, menu(self.name, n), ""])


class SingleRecordQuery(IntpeekCase):
    def test_record_numbers(self):
        n = 45
        cases = [
            ("0 is the first record", "0\n", QUERY + query_answer(0, value_of(1))),
            ("N - 1 is the last", "44\n", QUERY + query_answer(44, value_of(45))),
            ("N is refused", "45\n7\n", QUERY + retry(n) + query_answer(7, value_of(8))),
            ("-1 is refused", "-1\n7\n", QUERY + retry(n) + query_answer(7, value_of(8))),
            ("refused again and again", "-1\n99\n3\n", QUERY + retry(n) + retry(n) + query_answer(3, value_of(4))),
            ("a retry with no number asks for record 0", "45\nabc\n", QUERY + retry(n) + query_answer(0, value_of(1))),
            ("the rest of the line is dropped", "5 6 x\n", QUERY + query_answer(5, value_of(6))),
        ]
        self.write_file_of(n)
        for label, entry, screen in cases:
            with self.subTest(label):
                self.assertScreens(f"2\n{entry}\nx\n", n,
                                   [menu(self.name, n), header(self.name, n) + screen, menu(self.name, n), ""])

    def test_an_entry_with_no_number_keeps_the_last_one(self):
        self.write_file_of(10)
        first = header(self.name, 10) + QUERY + query_answer(5, value_of(6))
        self.assertScreens("2\n5\n\n2\nabc\n\nx\n", 10,
                           [menu(self.name, 10), first, menu(self.name, 10), first, menu(self.name, 10), ""])

    def test_the_first_entry_with_no_number_shows_record_0(self):
        self.write_file_of(10)
        self.assertScreens("2\nabc\n\nx\n", 10, [menu(self.name, 10),
                                                 header(self.name, 10) + QUERY + query_answer(0, value_of(1)),
                                                 menu(self.name, 10), ""])

    def test_an_empty_file_accepts_no_number(self):
        self.write_bytes(self.name, b"")
        self.assertScreens("2\n0\n-1\nabc\n", 0, [menu(self.name, 0),
                                                   header(self.name, 0) + QUERY + retry(0) * 3 + INPUT_ENDED])


class RangeListing(IntpeekCase):
    def test_ranges(self):
        n = 60
        first = header(self.name, n) + RANGE
        cases = [
            ("5 to 50 pauses after 24 and 44", "5 50\n", range(5, 51)),
            ("9 to 3 shows 9 alone", "9 3\n", [9]),
            ("one record", "60 60\n", [60]),
            ("whole pages", "1 40\n", range(1, 41)),
        ]
        self.write_file_of(n)
        for label, entry, numbers in cases:
            with self.subTest(label):
                pages = listing_pages(first, self.name, n, numbers)
                enters = "\n" * (len(pages) - 1)
                self.assertScreens(f"3\n{entry}{enters}\nx\n", n,
                                   [menu(self.name, n), *pages, menu(self.name, n), ""])

    def test_pauses_after_24_and_44(self):
        self.write_file_of(60)
        screens = self.view("3\n5 50\n\n\n\nx\n").text.split(CLEAR)
        self.assertTrue(screens[2].endswith(record_line(24, 60, value_of(24)) + PAUSE))
        self.assertTrue(screens[3].endswith(record_line(44, 60, value_of(44)) + PAUSE))

    def test_an_entry_with_no_number_keeps_the_last_range(self):
        # "q" is not a number; the read after the numbers takes it, the end
        # prompt drops the rest of its line.
        self.write_file_of(10)
        listing = header(self.name, 10) + RANGE + record_line(2, 10, value_of(2)) + record_line(3, 10, value_of(3)) + END
        self.assertScreens("3\n2 3\n\n3\nq\nx\n", 10,
                           [menu(self.name, 10), listing, menu(self.name, 10), listing, menu(self.name, 10), ""])

    def test_records_outside_the_file_show_0(self):
        # Records 1 to 3 hold nonzero values, so a stale value from an
        # earlier read would show.
        n = 3
        cases = [
            ("below 1", "-2 1\n", [(-2, 0), (-1, 0), (0, 0), (1, value_of(1))]),
            ("beyond N", "3 5\n", [(3, value_of(3)), (4, 0), (5, 0)]),
            ("up to the largest int", "2147483646 2147483647\n", [(2147483646, 0), (2147483647, 0)]),
            ("from the smallest int", "-2147483648 -2147483647\n", [(-2147483648, 0), (-2147483647, 0)]),
        ]
        self.write_file_of(n)
        for label, entry, lines in cases:
            with self.subTest(label):
                listing = header(self.name, n) + RANGE + "".join(record_line(k, n, v) for k, v in lines) + END
                self.assertScreens(f"3\n{entry}\nx\n", n, [menu(self.name, n), listing, menu(self.name, n), ""])


class FilesThatDoNotEnd(IntpeekCase):
    """Counting the records must end for anything that can be opened."""

    NOT_REGULAR = "File is not a regular file - no records to count.\n"

    def test_directories_devices_and_fifos_are_refused(self):
        os.mkdir(self.path("dir"))
        os.mkfifo(self.path("fifo"))
        for name in ("dir", "/dev/zero", "fifo"):
            with self.subTest(name):
                result = self.view("x\n", name)
                self.assertEqual((result.status, result.text), (1, refusal(self.NOT_REGULAR, name)))

    def test_a_file_that_grows_while_it_is_opened(self):
        self.write_file_of(1000)
        stop = threading.Event()

        def append_records():
            with open(self.path(self.name), "ab", buffering=0) as file:
                while not stop.is_set():
                    file.write(b"\x01\x00\x00\x00" * 256)

        writer = threading.Thread(target=append_records)
        writer.start()
        try:
            result = self.view("x\n")
        finally:
            stop.set()
            writer.join()
        self.assertEqual(result.status, 0)
        screens = result.text.split(CLEAR)
        match = re.fullmatch(r"File name is f\.bin\.\nFile contains (\d+) numbers\.\n", screens[0])
        self.assertIsNotNone(match, screens[0])
        n = int(match.group(1))
        self.assertGreaterEqual(n, 1000)
        self.assertEqual(screens[1:], [menu(self.name, n), ""])


class FileChangedAfterStartUp(IntpeekCase):
    def read_until(self, stream, ending):
        output, deadline = b"", time.monotonic() + RUN_TIMEOUT
        while not output.endswith(ending):
            remaining = deadline - time.monotonic()
            self.assertGreater(remaining, 0, f"no {ending!r} in {output!r}")
            if select.select([stream], [], [], remaining)[0]:
                chunk = os.read(stream.fileno(), 4096)
                self.assertTrue(chunk, f"output ended before {ending!r}: {output!r}")
                output += chunk
        return output

    def test_records_the_file_no_longer_holds_show_0(self):
        self.write_file_of(3)
        process = subprocess.Popen([launch.program_path("intpeek"), self.name], cwd=self.dir, env=ENV,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # The count is fixed once the menu waits for a selection.
            output = self.read_until(process.stdout, b"Enter selection: ")
            os.truncate(self.path(self.name), 4)
            rest, _ = process.communicate(b"1\n\nx\n", timeout=RUN_TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        listing = header(self.name, 3) + record_line(1, 3, value_of(1)) + record_line(2, 3, 0) + record_line(3, 3, 0)
        self.assertEqual(process.returncode, 0)
        self.assertEqual((output + rest).decode().split(CLEAR),
                         [start_up(self.name, 3), menu(self.name, 3), listing + END, menu(self.name, 3), ""])


    def test_each_display_shows_the_file_as_it_is_then(self):
        """Records 1 to 3 shown, the file changed, the same records shown
        again: the second listing has the values the file holds now. The
        count stays the one made at start-up."""
        new_values = [11, -22, 33, 44, 55]
        cases = [  # change, values of records 1 to 3 in the second listing
            ("shrinks to one record", lambda: os.truncate(self.path(self.name), 4), [value_of(1), 0, 0]),
            ("is rewritten longer", lambda: self.write_records(new_values), new_values[:3]),
        ]
        for label, change, second in cases:
            with self.subTest(label):
                self.write_file_of(3)
                process = subprocess.Popen([launch.program_path("intpeek"), self.name], cwd=self.dir, env=ENV,
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    process.stdin.write(b"3\n1 3\n")
                    process.stdin.flush()
                    output = self.read_until(process.stdout, END.encode())
                    change()
                    rest, _ = process.communicate(b"\n3\n1 3\n\nx\n", timeout=RUN_TIMEOUT)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()

                def listing(values):
                    return header(self.name, 3) + RANGE + "".join(
                        record_line(k, 3, v) for k, v in enumerate(values, 1)) + END
                self.assertEqual(process.returncode, 0)
                self.assertEqual((output + rest).decode().split(CLEAR),
                                 [start_up(self.name, 3), menu(self.name, 3), listing([value_of(k) for k in (1, 2, 3)]),
                                  menu(self.name, 3), listing(second), menu(self.name, 3), ""])


class LargeFiles(IntpeekCase):
    """Byte offsets are 32-bit signed: a file of 2^31 bytes or more is
    refused, one of 2^31 - 1 bytes is shown up to its last whole record.
    Both files are sparse."""

    def test_a_file_of_2_to_the_31_bytes_is_refused(self):
        with open(self.path(self.name), "wb") as file:
            file.truncate(2**31)
        result = self.view("x\n")
        self.assertEqual((result.status, result.text),
                         (1, refusal("File is too large - 2147483647 bytes at most.\n", self.name)))

    def test_the_largest_file_shows_its_last_record(self):
        n = (2**31 - 1) // 4  # 536870911 records and 3 trailing bytes
        with open(self.path(self.name), "wb") as file:
            file.seek(4 * (n - 1))
            file.write((-123456789).to_bytes(4, "little", signed=True) + b"\x7f\x7f\x7f")
        self.assertEqual(os.path.getsize(self.path(self.name)), 2**31 - 1)
        query = header(self.name, n) + QUERY + query_answer(n - 1, -123456789)
        listing = (header(self.name, n) + RANGE + record_line(n - 1, n, 0) + record_line(n, n, -123456789) +
                   record_line(n + 1, n, 0) + END)
        self.assertScreens(f"2\n{n - 1}\n\n3\n{n - 1} {n + 1}\n\nx\n", n,
                           [menu(self.name, n), query, menu(self.name, n), listing, menu(self.name, n), ""])


class EndOfInput(IntpeekCase):
    """The end of standard input at any read ends the run with status 0."""

    def test_at_every_read(self):
        n = 45
        cases = [
            ("menu", "", menu(self.name, n)),
            ("menu after a selection of nothing", "5", menu(self.name, n)),
            ("first read of option 1", "1", CLEAR),
            ("page pause", "1\n", PAUSE),
            ("page pause after an x", "1\nx", CLEAR),
            ("end prompt of option 1", "1\n\n\n", END),
            ("record entry", "2\n", QUERY),
            ("rest of the entry line", "2\n3", QUERY),
            ("retry entry", "2\n99\n", retry(n)),
            ("end prompt of option 2", "2\n3\n", query_answer(3, value_of(4))),
            ("range entry", "3\n", RANGE),
            ("second number of the range", "3\n1", RANGE),
            ("read after the range", "3\n1 2", RANGE),
            ("page pause of a range", "3\n1 30\n", PAUSE),
            ("end prompt of a range", "3\n1 2\n", END),
        ]
        self.write_file_of(n)
        for label, stdin, last_output in cases:
            with self.subTest(label):
                result = self.view(stdin)
                self.assertEqual(result.status, 0)
                self.assertTrue(result.text.endswith(last_output + INPUT_ENDED), repr(result.text[-200:]))


class RealTerminal(IntpeekCase):
    """A run in tmux: what the terminal shows while the program waits."""

    ROWS, COLUMNS = 30, 80
    DEADLINE = 10

    def setUp(self):
        super().setUp()
        self.assertIsNotNone(shutil.which("tmux"), "tmux is missing: scripts/setup installs it")
        self.tmux = ["tmux", "-L", f"intpeek-test-{os.getpid()}", "-f", "/dev/null"]
        self.addCleanup(subprocess.run, [*self.tmux, "kill-server"], capture_output=True, timeout=RUN_TIMEOUT)

    def tmux_output(self, *args):
        env = dict(os.environ, TERM=TERMINAL)
        return subprocess.run([*self.tmux, *args], env=env, capture_output=True, text=True,
                              timeout=RUN_TIMEOUT, check=True).stdout

    def start(self, *command):
        """Runs the command in a new pane and its exit status into a file: tmux
        does not always learn the status of a pane's process."""
        # remain-on-exit keeps the pane and its last screen after the end.
        self.tmux_output("set-option", "-g", "remain-on-exit", "on", ";",
                         "new-session", "-d", "-s", "peek", "-x", str(self.COLUMNS), "-y", str(self.ROWS),
                         "-c", self.dir, shlex.join(command) + "; echo $? > exit-status")

    def pane(self):
        """The visible lines without trailing blanks and blank lines, the
        cursor, and whether the command has ended."""
        lines = self.tmux_output("capture-pane", "-p", "-t", "peek").split("\n")
        lines = [line.rstrip() for line in lines]
        while lines and not lines[-1]:
            lines.pop()
        x, y, dead = self.tmux_output("display-message", "-p", "-t", "peek",
                                      "#{cursor_x} #{cursor_y} #{pane_dead}").split()
        return lines, (int(x), int(y)), dead == "1"

    def wait_for(self, what, check):
        """Polls the terminal until check accepts what it shows."""
        deadline = time.monotonic() + self.DEADLINE
        while True:
            seen = self.pane()
            if check(*seen):
                return seen
            if time.monotonic() > deadline:
                self.fail(f"waiting for {what}, the terminal shows {seen}")
            time.sleep(0.05)

    def wait_for_prompt(self, what, text):
        """Waits until the screen shows text from its top line on, with the
        cursor at its end and the program still running."""
        lines = text.split("\n")
        expected = ([line.rstrip() for line in lines], (len(lines[-1]), len(lines) - 1), False)
        self.wait_for(what, lambda *seen: seen == expected)

    def keys(self, *keys):
        self.tmux_output("send-keys", "-t", "peek", *keys)

    def test_prompts_on_a_cleared_screen_while_waiting(self):
        self.write_file_of(45)
        self.start(launch.program_path("intpeek"), self.name)
        # The menu replaced the start-up lines.
        self.wait_for_prompt("the menu", menu(self.name, 45))

        # The terminal echoes what is typed, the newline included.
        self.keys("2", "Enter")
        self.wait_for_prompt("the query", header(self.name, 45) + QUERY)
        self.keys("7", "Enter")
        self.wait_for_prompt("the answer", header(self.name, 45) + QUERY + "7\n" + query_answer(7, value_of(8)))

        self.keys("Enter", "1", "Enter")
        page = listing_pages(header(self.name, 45), self.name, 45, range(1, 46))[0]
        self.wait_for_prompt("the first page", page)
        self.keys("x", "Enter")
        self.wait_for_prompt("the end prompt on a cleared screen", END)

        self.keys("Enter", "x", "Enter")

        def ended_on_a_cleared_screen(lines, cursor, dead):
            # tmux may add a note of the end; the program's last clear left nothing else.
            return dead and all(not line or line.startswith("Pane is dead") for line in lines)

        self.wait_for("the end of the run on a cleared screen", ended_on_a_cleared_screen)
        self.assertEqual(self.read_bytes("exit-status"), b"0\n")


if __name__ == "__main__":
    unittest.main()
