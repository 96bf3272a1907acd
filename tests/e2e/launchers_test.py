"""The MPI programs under a launcher of the other MPI family, which starts
each process as a run of its own, and started by their own launcher with
one process or by no launcher at all, which must go on as ever."""

import os
import sys
import unittest

import numpy as np

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

FAMILY_LINE = {
    launch.OPEN_MPI: "this build uses Open MPI; start it with Open MPI's mpirun",
    launch.MPICH: "this build uses MPICH; start it with MPICH's mpiexec",
}

# program, its arguments, the order of its files
PROGRAMS = [("tilecalc", ["8"], 8), ("cellfarm", ["8"], 8), ("rowfarm", ["8"], 8), ("spancalc", [], 1000)]


def other_launcher_command(processes, program, *args):
    if launch.mpi_family() == launch.OPEN_MPI:
        return ["mpiexec.mpich", "-n", str(processes), launch.program_path(program), *args]
    root = ["--allow-run-as-root"] if os.geteuid() == 0 else []
    return ["mpiexec.openmpi", "-np", str(processes), *root, launch.program_path(program), *args]


def leak_check_off():
    """The environment of a run, with a sanitizer build's leak check off as
    the harness's own launches have it (the MPI library keeps memory). The
    other family's launcher ends the run's other processes when one of the
    silent ones has refused: with its default grace, as a user's runs have
    it, the one that says why has its time to say it."""
    env = kh.launcher_default_environment()
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return env


class OtherFamilysLauncher(kh.KitTestCase):
    def test_each_program_refuses_once_and_changes_nothing(self):
        for program, args, order in PROGRAMS:
            with self.subTest(program):
                self.fresh_directory()
                for letter in "ABC":
                    self.write_matrix(f"{letter}{order}.bin", np.eye(order, dtype=np.int32))
                before = self.tree()
                result = launch.run_command(other_launcher_command(3, program, *args), self.dir, timeout=60,
                                            env=leak_check_off())
                self.assertNotEqual(result.status, 0)
                message = f"{program}: started as 3 separate one-process runs: {FAMILY_LINE[launch.mpi_family()]}"
                self.assertEqual(self.own_lines(result, program), [message], result.stderr.decode())
                self.assertEqual(result.stdout, b"")
                self.assertEqual(self.tree(), before)


class OwnLauncherOrNone(kh.KitTestCase):
    """One process, started by the build's launcher or by none (a singleton),
    multiplies as ever."""

    def singleton_env(self):
        env = leak_check_off()
        if os.geteuid() == 0:  # Open MPI's singleton start asks for this as root
            env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
        return env

    def test_one_process_multiplies(self):
        n = 10
        rng = np.random.default_rng(3)
        a, b = kh.random_matrix(n, rng), kh.random_matrix(n, rng)
        programs = [("tilecalc", launch.program_path("tilecalc"), [str(n)]),
                    ("spancalc", launch.test_program_path(f"spancalc_order{n}"), [])]
        for name, path, args in programs:
            for started_by in ("launcher", "none"):
                with self.subTest(program=name, started_by=started_by):
                    self.fresh_directory()
                    self.write_matrix(f"A{n}.bin", a)
                    self.write_matrix(f"B{n}.bin", b)
                    self.write_bytes(f"C{n}.bin", b"")
                    if started_by == "launcher":
                        command = [launch.MPIEXEC, "-np", "1", *launch.mpirun_flags(1), path, *args]
                        env = None
                    else:
                        command, env = [path, *args], self.singleton_env()
                    result = launch.run_command(command, self.dir, timeout=60, env=env)
                    self.assertEqual(result.status, 0, result.stderr.decode())
                    np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), kh.reference_multiply(a, b))


if __name__ == "__main__":
    unittest.main()
