"""The build: configure refuses a launcher of one MPI family beside the
library of the other, which would start every rank as a run of its own.
KIT_CMAKE names the cmake of the build."""

import os
import shutil
import tempfile
import unittest

from kit import launch

CMAKE = os.environ.get("KIT_CMAKE", "cmake")
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# A wrapper of the other family, and what makes CMake pair it with this
# family's launcher (or the other way round).
MISMATCHES = {
    launch.OPEN_MPI: ("/usr/bin/mpicxx.mpich", ["-DMPI_CXX_COMPILER=/usr/bin/mpicxx.mpich"]),
    launch.MPICH: ("/usr/bin/mpiexec.openmpi",
               ["-DMPI_EXECUTABLE_SUFFIX=.mpich", "-DMPIEXEC_EXECUTABLE=/usr/bin/mpiexec.openmpi"]),
}


class Configure(unittest.TestCase):
    def test_a_launcher_of_the_other_family_is_refused(self):
        other, options = MISMATCHES[launch.mpi_family()]
        if not os.access(other, os.X_OK):
            self.skipTest(f"{other} is not installed")
        build = tempfile.mkdtemp(prefix="kit-configure-")
        try:
            result = launch.run_command([CMAKE, "-S", SOURCE_DIR, "-B", build, *options], cwd=build, timeout=120)
        finally:
            shutil.rmtree(build)
        self.assertNotEqual(result.status, 0, result.text)
        message = " ".join(result.stderr.decode().split())
        self.assertIn("does not belong to the MPI library found", message)
        self.assertIn("-DMPI_EXECUTABLE_SUFFIX=.mpich", message)


if __name__ == "__main__":
    unittest.main()
