"""matconv between the kit's text matrix, its raw form and numpy's .npy file,
in every direction, against numpy's own reading and writing of the same
entries; the refusals, after which OUT is as it was."""

import os
import stat
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

USAGE = ("usage: matconv [--shape=RxC] [--dtype=int8|int16|int32] IN OUT\n"
         "       matconv --help | --version\n")


def text_of(matrix):
    """The text matrix as textfill writes it."""
    return "".join("".join(f"{value} " for value in row) + "\n" for row in matrix).encode()


# A name within the filesystem's 255 characters whose scratch file's name,
# 15 longer, is not.
LONG_NAME = "c" * 245 + ".bin"


class MatconvCase(kh.KitTestCase):
    def convert(self, *args):
        return self.run_program("matconv", *args)

    def assertConverted(self, result):
        self.assertEqual((result.status, result.stdout, result.stderr), (0, b"", b""), result.stderr.decode())


class Directions(MatconvCase):
    def test_every_form_into_every_other(self):
        rng = np.random.default_rng(51)
        matrix = rng.integers(-2**31, 2**31, size=(7, 4), dtype=np.int64).astype(np.int32)
        self.write_bytes("m.txt", text_of(matrix))
        np.save(self.path("m.npy"), matrix)
        matrix.astype("<i4").tofile(self.path("m.bin"))
        forms = {"m.txt": text_of(matrix), "m.npy": None, "m.bin": matrix.astype("<i4").tobytes()}
        for source in forms:
            for target in ("out.txt", "out.npy", "out.bin"):
                with self.subTest(source=source, target=target):
                    shape = ["--shape=7x4"] if source == "m.bin" else []
                    self.assertConverted(self.convert(*shape, source, target))
                    if target == "out.npy":
                        converted = np.load(self.path(target))
                        self.assertEqual(converted.dtype, np.dtype("<i4"))
                        np.testing.assert_array_equal(converted, matrix)
                    else:
                        self.assertEqual(self.read_bytes(target), forms["m" + target[3:]])

    def test_a_text_matrix_gives_the_bytes_that_rawfill_writes(self):
        # textfill and rawfill write the same entries when they start in the
        # same second: a pair that straddles a second is made again.
        for _ in range(3):
            self.run_program("textfill", "A", "30")
            self.run_program("rawfill", "A", "30")
            self.assertConverted(self.convert("A30.txt", "converted.bin"))
            if self.read_bytes("converted.bin") == self.read_bytes("A30.bin"):
                break
        self.assertEqual(self.read_bytes("converted.bin"), self.read_bytes("A30.bin"))

    def test_npy_inputs_of_every_type_and_narrow_outputs(self):
        rng = np.random.default_rng(52)
        for dtype in (np.int8, np.uint8, np.int16, np.int32):
            with self.subTest(dtype=dtype.__name__):
                info = np.iinfo(dtype)
                matrix = rng.integers(info.min, info.max, size=(3, 5), endpoint=True, dtype=np.int64).astype(dtype)
                np.save(self.path("in.npy"), matrix)
                self.assertConverted(self.convert("in.npy", "out.txt"))
                self.assertEqual(self.read_bytes("out.txt"), text_of(matrix))
        small = np.array([[-128, 127, 0], [5, -5, 100]], dtype=np.int32)
        self.write_bytes("small.txt", text_of(small))
        for dtype, descr in (("int8", "|i1"), ("int16", "<i2"), ("int32", "<i4")):
            with self.subTest(out=dtype):
                self.assertConverted(self.convert(f"--dtype={dtype}", "small.txt", "small.npy"))
                converted = np.load(self.path("small.npy"))
                self.assertEqual(converted.dtype.str, descr)
                np.testing.assert_array_equal(converted, small)

    def test_a_raw_input_is_square_by_its_size_or_of_the_given_shape(self):
        matrix = np.arange(16, dtype="<i4").reshape(4, 4)
        matrix.tofile(self.path("sq"))
        self.assertConverted(self.convert("sq", "sq.npy"))
        np.testing.assert_array_equal(np.load(self.path("sq.npy")), matrix)
        self.assertConverted(self.convert("--shape", "2x8", "sq", "wide.npy"))
        np.testing.assert_array_equal(np.load(self.path("wide.npy")), matrix.reshape(2, 8))

    def test_text_is_read_with_any_blanks_and_windows_line_ends(self):
        self.write_bytes("loose.txt", b"  1\t-2 3\r\n4 5   -6\n")
        self.assertConverted(self.convert("loose.txt", "loose.npy"))
        np.testing.assert_array_equal(np.load(self.path("loose.npy")), [[1, -2, 3], [4, 5, -6]])


class Refusals(MatconvCase):
    def test_what_cannot_be_converted_leaves_out_as_it_was(self):
        self.write_bytes("ragged.txt", b"1 2 3 \n4 5 \n")
        self.write_bytes("word.txt", b"1 2 \n3 x4 \n")
        self.write_bytes("huge.txt", b"1 99999999999999999999999 \n")
        self.write_bytes("wide.txt", b"1 2147483648 \n")
        self.write_bytes("blank.txt", b"1 2 \n\n3 4 \n")
        self.write_bytes("big.txt", b"1 300 \n")
        self.write_bytes("odd", b"\0" * 12)
        np.save(self.path("f.npy"), np.zeros((2, 2)))
        cases = [
            (["ragged.txt", "out.bin"], "ragged.txt: line 2 holds 2 entries, and line 1 3"),
            (["word.txt", "out.bin"], "word.txt: line 2: x4 is not an integer"),
            (["huge.txt", "out.bin"], "huge.txt: line 1: 99999999999999999999999 is far too large for any entry"),
            (["wide.txt", "out.bin"], "wide.txt: the entry 2147483648 at row 0, column 1 does not fit int32"),
            (["blank.txt", "out.bin"], "blank.txt: line 2 holds no entries"),
            (["--dtype=int8", "big.txt", "out.npy"], "big.txt: the entry 300 at row 0, column 1 does not fit int8"),
            (["odd", "out.npy"], "odd: its 12 bytes are no square matrix of int32 entries; give the shape with "
                                 "--shape=RxC"),
            (["--shape=2x2", "odd", "out.npy"], "odd: holds 12 bytes, not the 16 of a 2 x 2 matrix of int32 entries"),
            (["--shape=1x4", "ragged.txt", "out.npy"], "ragged.txt: line 2 holds 2 entries, and line 1 3"),
            (["--shape=3x1", "big.txt", "out.npy"], "big.txt: holds a 1 x 2 matrix, not the 3 x 1 of --shape"),
            (["f.npy", "out.bin"], "f.npy: holds entries of type '<f8'; the kit takes int8 ('|i1'), uint8 ('|u1'), "
                                   "int16 ('<i2') and int32 ('<i4')"),
            (["big.txt", "big.txt"], "big.txt: is the same file as big.txt, which the run reads"),
            (["missing.txt", "out.bin"], "missing.txt: No such file or directory"),
            # Names that only the scratch file's name or the rename would
            # find wanting, after all the work.
            (["big.txt", LONG_NAME], f"{LONG_NAME}: File name too long (for the scratch file beside it, 264 "
                                     "characters)"),
            (["big.txt", ""], "an empty name is no file"),
        ]
        for args, problem in cases:
            with self.subTest(args=args):
                for out in ("out.bin", "out.npy"):
                    self.write_bytes(out, b"old")
                before = self.tree()
                result = self.convert(*args)
                self.assertEqual((result.status, result.stdout), (1, b""), result.stderr.decode())
                self.assertEqual(result.stderr.decode(), f"matconv: {problem}\n")
                self.assertEqual(self.tree(), before)

    def test_a_fifo_is_no_out_to_be_replaced(self):
        # A rename would put a regular file in its place, and its reader
        # would wait for ever.
        self.write_bytes("small.txt", b"1 2 \n3 4 \n")
        os.mkfifo(self.path("out.bin"))
        result = self.convert("small.txt", "out.bin")
        self.assertEqual((result.status, result.stdout, result.stderr),
                         (1, b"", b"matconv: out.bin: not a regular file\n"))
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("out.bin")).st_mode))

    def test_command_lines_that_cannot_be_run_show_the_usage(self):
        cases = [
            (["only.txt"], "give IN and OUT, not 1 argument"),
            (["a", "b", "c"], "give IN and OUT, not 3 arguments"),
            (["--dtype=int64", "a.txt", "b.npy"], "unknown --dtype int64 (int8, int16 or int32)"),
            (["--dtype=int8", "a.txt", "b.bin"], "--dtype=int8 goes with a .npy OUT; a raw or text OUT holds int32 "
                                                 "entries"),
            (["--shape=3x4x5", "a", "b.npy"], "shape 3x4x5 is not RxC (as 3000x2000)"),
            (["--frobnicate", "a", "b"], "unknown option --frobnicate"),
        ]
        for args, problem in cases:
            with self.subTest(args=args):
                result = self.convert(*args)
                self.assertEqual((result.status, result.stdout), (2, b""))
                self.assertEqual(result.stderr.decode(), f"matconv: {problem}\n{USAGE}")
                self.assertEqual(self.files(), [])

    def test_help_and_version(self):
        result = self.convert("--help")
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertTrue(result.text.startswith(USAGE + "\n"), result.text)
        result = self.convert("--version")
        self.assertEqual(result.text, f"matconv (matkit) {kh.project_version()}\n")


if __name__ == "__main__":
    unittest.main()
