"""The kit as installed: `cmake --install` into a staging directory (DESTDIR)
under the prefix of the package, a generator and a multiplier run from
there, its modulefile under Environment Modules and Lmod; and the Debian
packages that cpack makes (the package and its -dbgsym package): their
files, modes, times, fields, documents, hardening and lintian's verdict,
the same bytes from a second cpack run, the package installed with its
index of manual pages and removed without a trace, and the packages of
both MPI families installed side by side. Everything is installed and
packaged under a umask of 002, which a mode taken from anything but the
install rules would show."""

import glob
import gzip
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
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
LAUNCHER_DIR = f"libexec/{PACKAGE}/bin"
# The documents: README.md and everything under docs/, as in the source tree.
DOCUMENTS = sorted(["README.md"] + [os.path.relpath(os.path.join(folder, name), kh.SOURCE_DIR)
                                    for folder, _, names in os.walk(os.path.join(kh.SOURCE_DIR, "docs"))
                                    for name in names])
MAJOR = VERSION.split(".")[0]
# libmatkit: the library and its links, its headers, its CMake package, its
# pkg-config file and its Python module.
LIBRARY = [f"lib/libmatkit.so.{VERSION}", f"lib/libmatkit.so.{MAJOR}", "lib/libmatkit.so",
           *[f"include/matkit/{header}" for header in ("matkit.h", "matkit_mpi.h", "matkit.hpp", "matkit_version.h")],
           *[f"lib/cmake/matkit/{name}.cmake" for name in ("matkitConfig", "matkitConfigVersion", "matkitTargets",
                                                          "matkitTargets-release")],
           "lib/pkgconfig/matkit.pc", "lib/python3/dist-packages/matkit/__init__.py",
           "lib/python3/dist-packages/matkit/_location.py"]
INSTALLED = sorted([f"bin/{program}" for program in PROGRAMS]
                   + [f"share/man/man1/{program}.1.gz" for program in PROGRAMS]
                   + [f"share/doc/{PACKAGE}/{document}" for document in DOCUMENTS]
                   + LIBRARY
                   + [f"{LAUNCHER_DIR}/mpirun", f"{LAUNCHER_DIR}/mpiexec",
                      "share/man/man3/libmatkit.3.gz", "share/man/man7/matkit.7.gz", "share/matkit/slurm/matkit.sbatch",
                      f"share/modulefiles/{PACKAGE}/{VERSION}"])
# Where Debian's python3 finds the Open MPI package's module (mpi4py's MPI).
PYTHON_PATH_FILE = "usr/lib/python3/dist-packages/matkit.pth" if PACKAGE == "matkit" else None
# Installed with 0755; every other file 0644, every folder 0755.
EXECUTABLES = {f"bin/{program}" for program in PROGRAMS} | {"share/matkit/slurm/matkit.sbatch"}
DOC_DIR = f"usr/share/doc/{PACKAGE}"
CHANGELOG, COPYRIGHT = f"{DOC_DIR}/changelog.Debian.gz", f"{DOC_DIR}/copyright"
# What lintian may say of a package that keeps itself under /opt, as a site's
# package does; anything else at level warning or error fails.
ALLOWED_TAGS = {"dir-or-file-in-opt"}
# Lmod, unpacked from Debian's package by scripts/setup (it conflicts with
# environment-modules as an installed package).
LMOD = "/usr/local/lib/matkit-test/lmod/usr/share/lmod/lmod/libexec/lmod"
ENVIRONMENT_MODULES_INIT = "/usr/share/modules/init/bash"
# The launcher of the other MPI family, and what each family's launcher
# says of itself in the first line of its --version.
OTHER_LAUNCHER = {launch.OPEN_MPI: "/usr/bin/mpirun.mpich", launch.MPICH: "/usr/bin/mpirun.openmpi"}
FAMILY_MARK = {launch.OPEN_MPI: "(Open MPI)", launch.MPICH: "HYDRA"}


def files_under(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names)


def run(*command, **options):
    return subprocess.run(list(command), capture_output=True, text=True, check=True, timeout=120, **options).stdout


def group_writable_umask():
    os.umask(0o002)


def install(prefix, destdir=None):
    env = dict(os.environ, DESTDIR=destdir) if destdir else None
    result = subprocess.run([CMAKE, "--install", BUILD_DIR, "--prefix", prefix], capture_output=True, text=True,
                            timeout=120, env=env, preexec_fn=group_writable_umask)
    if result.returncode != 0:
        raise AssertionError(f"cmake --install: status {result.returncode}\n{result.stdout}{result.stderr}")


def expected_mode(path, kind):
    """The mode that the install rules give a path relative to the prefix."""
    return 0o755 if kind == "d" or path in EXECUTABLES else 0o644


def wrong_modes(root):
    """Each folder and file below root whose mode is not the one the install
    rules give it, with that mode."""
    wrong = []
    for folder, folders, names in os.walk(root):
        for name in folders + names:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                continue
            relative = os.path.relpath(path, root)
            mode = stat.S_IMODE(info.st_mode)
            if mode != expected_mode(relative, "d" if stat.S_ISDIR(info.st_mode) else "-"):
                wrong.append((relative, oct(mode)))
    return wrong


def cpack(output_dir):
    """Both packages of the build, made by one cpack run into output_dir."""
    os.makedirs(output_dir)
    result = subprocess.run([CPACK, "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                             "-B", output_dir], cwd=output_dir, capture_output=True, text=True, timeout=240,
                            preexec_fn=group_writable_umask)
    if result.returncode != 0:
        raise AssertionError(f"cpack: status {result.returncode}\n{result.stdout}{result.stderr}")
    shutil.rmtree(os.path.join(output_dir, "_CPack_Packages"))
    return (os.path.join(output_dir, f"{PACKAGE}_{VERSION}-1_amd64.deb"),
            os.path.join(output_dir, f"{PACKAGE}-dbgsym_{VERSION}-1_amd64.ddeb"))


def source_time():
    """When the source last changed: its last commit, or, in a tree without
    its history, the date of the changelog's newest entry."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    top = subprocess.run(["git", "-C", kh.SOURCE_DIR, "rev-parse", "--show-toplevel"], capture_output=True,
                         text=True, timeout=30)
    if top.returncode == 0 and os.path.realpath(top.stdout.strip()) == os.path.realpath(kh.SOURCE_DIR):
        return int(run("git", "-C", kh.SOURCE_DIR, "log", "-1", "--format=%ct"))
    changelog = os.path.join(kh.SOURCE_DIR, "packaging", "changelog")
    return int(run("dpkg-parsechangelog", "-l", changelog, "-S", "Timestamp"))


def dpkg_root(directory):
    """An empty root with a dpkg database of its own, so that the machine's
    packages are never touched; and the dpkg command that works on it. The
    packages' scripts run without a chroot into it (the root has no shell),
    told where it is by DPKG_ROOT."""
    admin = os.path.join(directory, "var", "lib", "dpkg")
    for folder in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, folder))
    open(os.path.join(admin, "status"), "w").close()
    return ["dpkg", f"--admindir={admin}", f"--instdir={directory}", "--force-script-chrootless"]




class Installed(kh.KitTestCase):
    def test_a_staged_install_has_every_file_and_its_programs_run_from_there(self):
        stage = self.path("stage")
        install(PREFIX, destdir=stage)
        root = stage + PREFIX
        self.assertEqual(files_under(root), INSTALLED)
        self.assertEqual(wrong_modes(root), [])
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
    # is left of the kit. PATH begins with the other MPI family's mpirun.
    SCRIPT = """
module use "$1/share/modulefiles"
module load {package}
command -v matcheck
matcheck --version
echo "MATKIT_ROOT=$MATKIT_ROOT"
command -v mpirun mpiexec
mpirun --version 2>&1 | head -n 1
pkg-config --variable=libdir matkit
echo "$CMAKE_PREFIX_PATH"
echo "$PYTHONPATH"
man -w tilecalc matkit
man -w ls
module unload {package}
command -v matcheck || echo unloaded
echo "MATKIT_ROOT=${{MATKIT_ROOT-unset}}"
command -v mpirun
"""

    def test_module_load_puts_the_programs_and_the_launcher_on_path_and_the_pages_on_manpath(self):
        prefix = self.path("prefix")
        install(prefix)
        other_launcher = self.path("other-launcher")
        os.mkdir(other_launcher)
        os.symlink(OTHER_LAUNCHER[launch.mpi_family()], os.path.join(other_launcher, "mpirun"))
        for system in MODULE_SYSTEMS:
            for manpath in (None, "/usr/share/man"):
                with self.subTest(system=system, manpath=manpath):
                    env = {"PATH": f"{other_launcher}:/usr/bin:/bin", "HOME": self.dir, "LC_ALL": "C"}
                    if manpath:
                        env["MANPATH"] = manpath
                    result = run_with_modules(system, self.SCRIPT.format(package=PACKAGE), prefix, env=env)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    lines = result.stdout.splitlines()
                    self.assertIn(FAMILY_MARK[launch.mpi_family()], lines.pop(5), result.stdout)
                    self.assertEqual(lines, [
                        f"{prefix}/bin/matcheck",
                        f"matcheck (matkit) {VERSION}",
                        f"MATKIT_ROOT={prefix}",
                        f"{prefix}/{LAUNCHER_DIR}/mpirun",
                        f"{prefix}/{LAUNCHER_DIR}/mpiexec",
                        f"{prefix}/lib/pkgconfig/../../lib",
                        prefix,
                        f"{prefix}/lib/python3/dist-packages",
                        f"{prefix}/share/man/man1/tilecalc.1.gz",
                        f"{prefix}/share/man/man7/matkit.7.gz",
                        "/usr/share/man/man1/ls.1.gz",
                        "unloaded",
                        "MATKIT_ROOT=unset",
                        f"{other_launcher}/mpirun",
                    ], result.stderr)


def readelf(*args):
    return run("readelf", "--wide", *args)


def build_id(program):
    return re.search(r"Build ID: ([0-9a-f]+)", readelf("--notes", program)).group(1)


def members(package):
    """The entries of a package's files, by their paths in it ("opt/...")."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", package], capture_output=True, check=True, timeout=60).stdout
    with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
        return {os.path.normpath(member.name): member for member in archive.getmembers()
                if os.path.normpath(member.name) != "."}


def packaged_document(document):
    """A document's path in the package: in /usr/share/doc, gzipped where it
    is larger than 4 kB and no image, as Debian compresses documents."""
    size = os.path.getsize(os.path.join(kh.SOURCE_DIR, document))
    compressed = size > 4096 and not document.endswith(".png")
    return f"{DOC_DIR}/{document}" + (".gz" if compressed else "")


class Package(unittest.TestCase):
    """One cpack run for every case, under a umask of 002: the package and
    its -dbgsym package in <build>/packages, unpacked into a directory of
    the class."""

    @classmethod
    def setUpClass(cls):
        shutil.rmtree(PACKAGES_DIR, ignore_errors=True)
        cls.deb, cls.ddeb = cpack(PACKAGES_DIR)
        cls.scratch = tempfile.TemporaryDirectory(prefix="kit-test-")
        cls.tree = os.path.join(cls.scratch.name, "tree")
        run("dpkg-deb", "--extract", cls.deb, cls.tree)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_cpack_makes_the_package_and_its_dbgsym_package_and_nothing_else(self):
        self.assertEqual(sorted(os.listdir(PACKAGES_DIR)), sorted(map(os.path.basename, [self.deb, self.ddeb])))

    def test_the_package_holds_the_install_under_its_prefix_and_its_documents(self):
        files = sorted(path for path, member in members(self.deb).items() if not member.isdir())
        in_prefix = [f"{PREFIX[1:]}/{path}" for path in INSTALLED if not path.startswith(f"share/doc/{PACKAGE}/")]
        documents = [packaged_document(document) for document in DOCUMENTS]
        extra = [PYTHON_PATH_FILE] if PYTHON_PATH_FILE else []
        self.assertEqual(files, sorted(in_prefix + documents + [CHANGELOG, COPYRIGHT] + extra))
        if PYTHON_PATH_FILE:
            with open(os.path.join(self.tree, PYTHON_PATH_FILE)) as path_file:
                self.assertEqual(path_file.read(), f"{PREFIX}/lib/python3/dist-packages\n")

    def test_its_documents_are_the_sources(self):
        for document in DOCUMENTS:
            with self.subTest(document=document):
                packaged = os.path.join(self.tree, packaged_document(document))
                opener = gzip.open if packaged.endswith(".gz") else open
                with opener(packaged, "rb") as file, open(os.path.join(kh.SOURCE_DIR, document), "rb") as source:
                    self.assertEqual(file.read(), source.read())

    def test_every_entry_has_the_mode_of_its_kind_and_the_time_of_the_last_change(self):
        # Programs and scripts 0755, other files 0644, folders 0755, the
        # launcher's links to this family's launcher; every time the source's.
        time = source_time()
        for package in (self.deb, self.ddeb):
            for path, member in members(package).items():
                with self.subTest(package=os.path.basename(package), path=path):
                    self.assertEqual(member.mtime, time)
                    if member.issym():
                        if os.path.dirname(path) == f"{PREFIX[1:]}/{LAUNCHER_DIR}":
                            self.assertEqual(os.path.realpath(member.linkname), os.path.realpath(launch.MPIEXEC))
                        continue
                    relative = os.path.relpath(path, PREFIX[1:])
                    self.assertEqual(oct(member.mode), oct(expected_mode(relative, "d" if member.isdir() else "-")))

    def test_a_second_cpack_run_makes_the_same_bytes(self):
        again = cpack(os.path.join(self.scratch.name, "again"))
        for first, second in zip((self.deb, self.ddeb), again):
            with self.subTest(package=os.path.basename(first)):
                with open(first, "rb") as one, open(second, "rb") as other:
                    self.assertTrue(one.read() == other.read(), f"{first} and {second} differ")

    def test_its_fields(self):
        def field(name):
            return run("dpkg-deb", "--field", self.deb, name).strip()

        changelog_version = run("dpkg-parsechangelog", "-l", os.path.join(self.tree, CHANGELOG), "-S", "Version")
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
        with open(os.path.join(self.tree, COPYRIGHT)) as copyright_file:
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
        programs.append(os.path.join(self.tree, PREFIX[1:], "lib", f"libmatkit.so.{VERSION}"))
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

    def test_installed_its_pages_have_an_index_and_removed_it_leaves_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("dpkg installs files as root's")
        root = os.path.join(self.scratch.name, "alone")
        dpkg = dpkg_root(root)
        installed = subprocess.run([*dpkg, "--force-depends", "--install", self.deb], capture_output=True, text=True,
                                   timeout=120)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        man = os.path.join(root, PREFIX[1:], "share", "man")
        # The index, and the package's folder as it installed it.
        self.assertEqual(sorted(os.listdir(man)), ["index.db", "man1", "man3", "man7"])
        self.assertEqual((os.stat(man).st_uid, stat.S_IMODE(os.stat(man).st_mode)), (0, 0o755))
        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "MANPATH": man}
        found = subprocess.run(["whatis", "--long", "tilecalc", "matkit"], capture_output=True, text=True, env=env,
                               timeout=30)
        self.assertEqual(found.stdout.splitlines(), [
            "tilecalc (1)         - multiply two matrix files over a two-dimensional grid of processes",
            "matkit (7)           - a kit for multiplying matrices of 32-bit integers exactly on an MPI cluster",
        ], found.stderr)
        removed = subprocess.run([*dpkg, "--purge", PACKAGE], capture_output=True, text=True, timeout=120)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertEqual(sorted(os.listdir(root)), ["var"])

    def test_it_installs_beside_the_package_of_the_other_mpi_family(self):
        peer = sorted(glob.glob(os.path.join(PEER_PACKAGES_DIR, f"{PEER[0]}*_{VERSION}-1_amd64.*deb")))
        if not peer:
            self.skipTest(f"no {PEER[0]} {VERSION} in {PEER_PACKAGES_DIR}: its build's install test makes it")
        if os.geteuid() != 0:
            self.skipTest("dpkg installs files as root's")
        root = os.path.join(self.scratch.name, "root")
        dpkg = dpkg_root(root)
        result = subprocess.run([*dpkg, "--force-depends", "--install", self.deb, self.ddeb, *peer],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        installed = run("dpkg-query", dpkg[1], "--show", "--showformat", "${Package} ${Status}\n")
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
