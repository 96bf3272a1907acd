"""The kit as installed: `cmake --install` into a staging directory (DESTDIR)
under the prefix of the package, a generator and a multiplier run from
there, its modulefile under Environment Modules and Lmod; and the Debian
packages that cpack makes (the package and its -dbgsym package): their
files, fields, documents, hardening and lintian's verdict, and the packages
of both MPI families installed side by side."""

import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

from kit import launch

sys.path.insert(0, os.path.dirname(__file__))
import kit_harness as kh  # noqa: E402

BUILD_DIR = os.path.abspath(os.environ.get("KIT_BUILD_DIR", os.path.join(os.path.dirname(__file__), "../../build")))
CMAKE = os.environ.get("KIT_CMAKE", "cmake")
CPACK = os.environ.get("KIT_CPACK", "cpack")
PACKAGE = os.environ.get("KIT_PACKAGE_NAME", "matkit")
HARDENED = os.environ.get("KIT_HARDENED", "ON") == "ON"
PREFIX = f"/opt/{PACKAGE}"
VERSION = kh.project_version()
# Where the install test of each family's build keeps its packages, and the
# other family's build as scripts/test makes it.
PACKAGES_DIR = os.path.join(BUILD_DIR, "packages")
PEER = {"matkit": ("matkit-mpich", "build-mpich"), "matkit-mpich": ("matkit", "build")}[PACKAGE]
PEER_PACKAGES_DIR = os.path.join(kh.SOURCE_DIR, PEER[1], "packages")
# build/bin holds the kit's programs and nothing else: every one is installed.
PROGRAMS = sorted(os.listdir(launch.BIN_DIR))
INSTALLED = sorted([f"bin/{program}" for program in PROGRAMS]
                   + [f"share/man/man1/{program}.1.gz" for program in PROGRAMS]
                   + ["share/man/man7/matkit.7.gz", "share/matkit/slurm/matkit.sbatch",
                      f"share/modulefiles/{PACKAGE}/{VERSION}"])
DOCS = [f"usr/share/doc/{PACKAGE}/changelog.Debian.gz", f"usr/share/doc/{PACKAGE}/copyright"]
# What lintian may say of a package that keeps itself under /opt, as a site's
# package does; anything else at level warning or error fails.
ALLOWED_TAGS = {"dir-or-file-in-opt"}
# Lmod, unpacked from Debian's package by scripts/setup (it conflicts with
# environment-modules as an installed package).
LMOD = "/usr/local/lib/matkit-test/lmod/usr/share/lmod/lmod/libexec/lmod"
ENVIRONMENT_MODULES_INIT = "/usr/share/modules/init/bash"


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


def run(*command, **options):
    return subprocess.run(list(command), capture_output=True, text=True, check=True, timeout=120, **options).stdout


def install(prefix, destdir=None):
    env = dict(os.environ, DESTDIR=destdir) if destdir else None
    result = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], capture_output=True, text=True,
                            timeout=120, env=env)
    if result.returncode != 0:
        raise AssertionError(f"cmake --install: status {result.returncode}\n{result.stdout}{result.stderr}")


class Installed(kh.KitTestCase):
    def test_a_staged_install_has_every_file_and_its_programs_run_from_there(self):
        stage = self.path("stage")
        install(PREFIX, destdir=stage)
        root = stage + PREFIX
        self.assertEqual(files_under(root), INSTALLED)
        with open(os.path.join(root, "share", "modulefiles", PACKAGE, VERSION)) as modulefile:
            self.assertIn(f"prepend-path PATH {PREFIX}/bin\n", modulefile.read())
        # The job script knows its programs' folder and their MPI family.
        with open(os.path.join(root, "share", "matkit", "slurm", "matkit.sbatch")) as job_script:
            family = "openmpi" if launch.mpi_family() == launch.OPEN_MPI else "mpich"
            self.assertIn(f"\ninstalled_bin={PREFIX}/bin\nmpi_family={family}\n", job_script.read())
        bin_dir = os.path.join(root, "bin")
        n = 7
        for name in ("A", "B"):
            made = launch.run_command([os.path.join(bin_dir, "rawfill"), name, str(n)], self.dir)
            self.assertEqual(made.status, 0, made.stderr.decode())
        multiplied = launch.run_command(launch.mpirun_command(3, os.path.join(bin_dir, "rowfarm"), str(n)), self.dir,
                                        timeout=60)
        self.assertEqual(multiplied.status, 0, multiplied.stderr.decode())
        a, b = self.read_matrix(f"A{n}.bin", n), self.read_matrix(f"B{n}.bin", n)
        np.testing.assert_array_equal(self.read_matrix(f"C{n}.bin", n), kh.reference_multiply(a, b))


MODULE_SYSTEMS = ("Environment Modules", "Lmod")


def run_with_modules(system, script, *args, env=None):
    """Runs the bash script with `module` defined as the module system
    defines it."""
    if system == "Environment Modules":
        if not os.path.exists(ENVIRONMENT_MODULES_INIT):
            raise AssertionError(f"no {ENVIRONMENT_MODULES_INIT} (scripts/setup installs environment-modules)")
        module_function = f". {ENVIRONMENT_MODULES_INIT}"
    else:
        if not os.access(LMOD, os.X_OK):
            raise AssertionError(f"no {LMOD} (scripts/setup unpacks Debian's lmod there)")
        module_function = f'module() {{ eval "$({LMOD} bash "$@")"; }}'
    env = env or {"PATH": "/usr/bin:/bin", "HOME": tempfile.gettempdir(), "LC_ALL": "C"}
    return subprocess.run(["bash", "-c", module_function + "\n" + script, "bash", *args], capture_output=True,
                          text=True, env=env, timeout=60)


class Modulefile(kh.KitTestCase):
    # After `module load`, what the shell finds; after `module unload`, what
    # is left of the kit on PATH.
    SCRIPT = """
module use "$1/share/modulefiles"
module load {package}
command -v matcheck
matcheck --version
man -w tilecalc matkit
man -w ls
module unload {package}
command -v matcheck || echo unloaded
"""

    def test_module_load_puts_the_programs_on_path_and_the_pages_on_manpath(self):
        prefix = self.path("prefix")
        install(prefix)
        for system in MODULE_SYSTEMS:
            for manpath in (None, "/usr/share/man"):
                with self.subTest(system=system, manpath=manpath):
                    env = {"PATH": "/usr/bin:/bin", "HOME": self.dir, "LC_ALL": "C"}
                    if manpath:
                        env["MANPATH"] = manpath
                    result = run_with_modules(system, self.SCRIPT.format(package=PACKAGE), prefix, env=env)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(result.stdout.splitlines(), [
                        f"{prefix}/bin/matcheck",
                        f"matcheck (matkit) {VERSION}",
                        f"{prefix}/share/man/man1/tilecalc.1.gz",
                        f"{prefix}/share/man/man7/matkit.7.gz",
                        "/usr/share/man/man1/ls.1.gz",
                        "unloaded",
                    ], result.stderr)


def readelf(*args):
    return run("readelf", "--wide", *args)


def build_id(program):
    return re.search(r"Build ID: ([0-9a-f]+)", readelf("--notes", program)).group(1)


class Package(unittest.TestCase):
    """One cpack run for every case: the package and its -dbgsym package in
    <build>/packages, unpacked into a directory of the class."""

    @classmethod
    def setUpClass(cls):
        shutil.rmtree(PACKAGES_DIR, ignore_errors=True)
        os.makedirs(PACKAGES_DIR)
        result = launch.run_command([CPACK, "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                                     "-B", PACKAGES_DIR], PACKAGES_DIR, timeout=240)
        if result.status != 0:
            raise AssertionError(f"cpack: status {result.status}\n{result.text}{result.stderr.decode()}")
        shutil.rmtree(os.path.join(PACKAGES_DIR, "_CPack_Packages"))
        cls.deb = os.path.join(PACKAGES_DIR, f"{PACKAGE}_{VERSION}-1_amd64.deb")
        cls.ddeb = os.path.join(PACKAGES_DIR, f"{PACKAGE}-dbgsym_{VERSION}-1_amd64.ddeb")
        cls.scratch = tempfile.TemporaryDirectory(prefix="kit-test-")
        cls.tree = os.path.join(cls.scratch.name, "tree")
        run("dpkg-deb", "--extract", cls.deb, cls.tree)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_cpack_makes_the_package_and_its_dbgsym_package_and_nothing_else(self):
        self.assertEqual(sorted(os.listdir(PACKAGES_DIR)), sorted(map(os.path.basename, [self.deb, self.ddeb])))

    def test_the_package_holds_the_install_under_its_prefix_and_its_documents(self):
        listing = run("dpkg-deb", "--contents", self.deb)
        files = sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))
        self.assertEqual(files, sorted([f".{PREFIX}/{path}" for path in INSTALLED] + [f"./{path}" for path in DOCS]))

    def test_its_fields(self):
        def field(name):
            return run("dpkg-deb", "--field", self.deb, name).strip()

        changelog_version = run("dpkg-parsechangelog", "-l", os.path.join(self.tree, DOCS[0]), "-S", "Version")
        self.assertEqual(field("Package"), PACKAGE)
        self.assertEqual(field("Version"), f"{VERSION}-1")
        self.assertEqual(changelog_version.strip(), f"{VERSION}-1")
        self.assertEqual(field("Source"), "matkit")
        self.assertRegex(field("Maintainer"), r"^matkit developers <[^@\s>]+@[^@\s>]+\.[a-z]+>$")
        description = field("Description").splitlines()
        self.assertGreater(len(description), 3, description)
        self.assertIn("tilecalc", " ".join(description[1:]))
        names = {dependency.split()[0] for dependency in field("Depends").split(",")}
        mpi = {"openmpi-bin", "libopenmpi3"} if launch.mpi_family() == launch.OPEN_MPI else {"mpich", "libmpich12"}
        self.assertLessEqual(mpi | {"libc6", "libstdc++6"}, names)

    def test_the_copyright_file_is_machine_readable_and_carries_the_license(self):
        with open(os.path.join(self.tree, DOCS[1])) as copyright_file:
            copyright_text = copyright_file.read()
        with open(os.path.join(kh.SOURCE_DIR, "LICENSE")) as license_file:
            license_text = license_file.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nLicense: Expat\n", copyright_text)
        license_words = license_text[license_text.index("Permission is hereby"):].split()
        in_copyright = copyright_text[copyright_text.index("Permission is hereby"):].replace("\n .\n", "\n")
        self.assertEqual(in_copyright.split(), license_words)
        copyright_line = next(line for line in license_text.splitlines() if line.startswith("Copyright"))
        self.assertIn(copyright_line.replace("Copyright (c) ", "Copyright: "), copyright_text)

    def test_lintian_finds_nothing_but_the_files_in_opt(self):
        if shutil.which("lintian") is None:
            self.fail("lintian is not installed (scripts/setup installs it)")
        result = subprocess.run(["lintian", "--tag-display-limit", "0", self.deb, self.ddeb], capture_output=True,
                                text=True, timeout=240)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual([tag for tag in tags if tag.split()[2] not in ALLOWED_TAGS], [], result.stdout)
        self.assertNotIn("error", result.stderr.lower(), result.stderr)

    def test_the_programs_are_stripped_and_their_symbols_are_in_the_dbgsym_package(self):
        programs = [os.path.join(self.tree, PREFIX[1:], "bin", program) for program in PROGRAMS]
        for program in programs:
            with self.subTest(program=os.path.basename(program)):
                sections = readelf("--section-headers", program)
                self.assertNotIn(".symtab", sections)
                self.assertNotIn(".debug_info", sections)
        listing = run("dpkg-deb", "--contents", self.ddeb)
        debug_files = sorted(line.split()[-1] for line in listing.splitlines() if line.startswith("-"))
        expected = sorted(f"./usr/lib/debug/.build-id/{bid[:2]}/{bid[2:]}.debug" for bid in map(build_id, programs))
        self.assertEqual(debug_files, expected)
        self.assertIn(f"./usr/share/doc/{PACKAGE}-dbgsym -> {PACKAGE}", listing)

    @unittest.skipUnless(HARDENED, "the sanitizer build has no hardening flags")
    def test_the_programs_have_the_distributions_hardening(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                path = os.path.join(self.tree, PREFIX[1:], "bin", program)
                dynamic = readelf("--dynamic", path)
                symbols = readelf("--dyn-syms", path)
                self.assertIn("Type:                              DYN", readelf("--file-header", path))
                self.assertRegex(dynamic, r"\(FLAGS_1\)\s.*\bPIE\b")
                self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW\b")
                self.assertIn("GNU_RELRO", readelf("--program-headers", path))
                self.assertIn("__stack_chk_fail", symbols)
                self.assertRegex(symbols, r"\b__\w+_chk\b")

    def test_it_installs_beside_the_package_of_the_other_mpi_family(self):
        peer = sorted(glob.glob(os.path.join(PEER_PACKAGES_DIR, f"{PEER[0]}*_{VERSION}-1_amd64.*deb")))
        if not peer:
            self.skipTest(f"no {PEER[0]} {VERSION} in {PEER_PACKAGES_DIR}: its build's install test makes it")
        if os.geteuid() != 0:
            self.skipTest("dpkg installs files as root's")
        # A dpkg database of its own, so the machine's packages are never touched.
        root = os.path.join(self.scratch.name, "root")
        admin = os.path.join(root, "var", "lib", "dpkg")
        for folder in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, folder))
        open(os.path.join(admin, "status"), "w").close()
        result = subprocess.run(["dpkg", f"--admindir={admin}", f"--instdir={root}", "--force-depends",
                                 "--install", self.deb, self.ddeb, *peer], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        installed = run("dpkg-query", f"--admindir={admin}", "--show", "--showformat", "${Package} ${Status}\n")
        self.assertEqual(sorted(installed.splitlines()), sorted(
            f"{name} install ok installed" for name in (PACKAGE, f"{PACKAGE}-dbgsym", PEER[0], f"{PEER[0]}-dbgsym")))
        for name in (PACKAGE, PEER[0]):
            self.assertTrue(os.access(os.path.join(root, "opt", name, "bin", "tilecalc"), os.X_OK), name)
        # Their programs have the same names: one module keeps the other out.
        script = ('module use "$1/opt/matkit/share/modulefiles" "$1/opt/matkit-mpich/share/modulefiles"\n'
                  f'module load {PACKAGE} && ! module load {PEER[0]} && echo "loaded: $LOADEDMODULES"')
        for system in MODULE_SYSTEMS:
            with self.subTest(system=system):
                result = run_with_modules(system, script, root)
                self.assertEqual((result.returncode, result.stdout), (0, f"loaded: {PACKAGE}/{VERSION}\n"),
                                 result.stderr)


if __name__ == "__main__":
    unittest.main()
