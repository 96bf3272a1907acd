"""The kit as installed: `cmake --install` into a staging directory (DESTDIR)
under the prefix of the package, a generator and a multiplier run from
there, and the Debian package that cpack makes: its files and dependencies."""

import glob
import os
import subprocess
import sys
import unittest

import numpy as np

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

BUILD_DIR = os.environ.get("KIT_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
CMAKE = os.environ.get("KIT_CMAKE", "cmake")
CPACK = os.environ.get("KIT_CPACK", "cpack")
PREFIX = "/opt/matkit"
# build/bin holds the kit's programs and nothing else: every one is installed.
INSTALLED = sorted([f"bin/{program}" for program in os.listdir(launch.BIN_DIR)] + ["share/matkit/slurm/matkit.sbatch"])


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


class Installed(kh.KitTestCase):
    def test_a_staged_install_has_every_program_and_they_run_from_there(self):
        stage = self.path("stage")
        result = launch.run_command([CMAKE, "--install", BUILD_DIR, "--prefix", PREFIX], self.dir, timeout=120,
                                    env=dict(os.environ, DESTDIR=stage))
        self.assertEqual(result.status, 0, result.stderr.decode())
        root = stage + PREFIX
        self.assertEqual(files_under(root), INSTALLED)
        bin_dir = os.path.join(root, "bin")
        n = 7
        for name in ("A", "B"):
            made = launch.run_command([os.path.join(bin_dir, "rawfill"), name, str(n)], self.dir)
            self.assertEqual(made.status, 0, made.stderr.decode())
        multiplied = launch.run_command([launch.MPIEXEC, "-np", "3", *launch.mpirun_flags(3),
                                         os.path.join(bin_dir, "rowfarm"), str(n)], self.dir, timeout=60)
        self.assertEqual(multiplied.status, 0, multiplied.stderr.decode())
        a, b = self.read_matrix(f"A{n}.bin", n), self.read_matrix(f"B{n}.bin", n)
        np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), kh.reference_multiply(a, b))

    def test_the_package_installs_the_same_under_the_prefix_and_depends_on_its_mpi(self):
        result = launch.run_command([CPACK, "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                                     "-B", self.dir], self.dir, timeout=240)
        self.assertEqual(result.status, 0, result.text + result.stderr.decode())
        packages = glob.glob(self.path("matkit_*_amd64.deb"))
        self.assertEqual(len(packages), 1, self.files())
        listing = subprocess.run(["dpkg-deb", "--contents", packages[0]], capture_output=True, text=True,
                                 check=True, timeout=60).stdout
        files = sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))
        self.assertEqual(files, [f".{PREFIX}/{path}" for path in INSTALLED])
        depends = subprocess.run(["dpkg-deb", "--field", packages[0], "Depends"], capture_output=True, text=True,
                                 check=True, timeout=60).stdout
        names = {dependency.split()[0] for dependency in depends.split(",")}
        mpi = {"openmpi-bin", "libopenmpi3"} if launch.mpi_family() == launch.OPEN_MPI else {"mpich", "libmpich12"}
        self.assertLessEqual(mpi | {"libc6", "libstdc++6"}, names, depends)


if __name__ == "__main__":
    unittest.main()
