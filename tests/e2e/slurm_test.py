"""The kit's job script under a real Slurm cluster: a controller and three
compute hosts, each a network namespace with its own address and host name,
munge, slurmctld and slurmd. Jobs go through sbatch; every product is checked
against the reference, and failures must end as failed jobs."""

import os
import re
import time
import unittest

import numpy as np

from kit import slurm
from kit.launch import BIN_DIR, program_path, run_command
import kit_harness as kh
from kit_harness import KitTestCase, reference_multiply

COMPUTES = 3
# Declared CPUs per node: room for every job of a case at once, whatever
# the machine has.
CPUS = 12
TASKS_PER_NODE = 2
ACROSS_NODES = [f"--nodes={COMPUTES}", f"--ntasks={COMPUTES * TASKS_PER_NODE}", f"--ntasks-per-node={TASKS_PER_NODE}"]
JOB_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "slurm", "matkit.sbatch")
TESTS_BIN_DIR = os.path.join(os.path.abspath(BIN_DIR), "..", "tests")
SMALL_SPAN_ORDER = 10
# A job of a few small runs; the cases wait this long for all their jobs.
JOB_TIMEOUT = 60
# Slurm declares a node that stopped answering down in about 10 s with the
# test cluster's timeouts; only then does it end the job.
NODE_DEATH_LIMIT = 20
# A job of one minute ends 60 to 90 s after it starts (limits are checked
# every 30 s), then gets KillWait to go.
TIME_LIMITED_JOB_TIMEOUT = 150
# matcheck's exit statuses for a wrong product and for files it cannot check.
WRONG_PRODUCT = 1
CANNOT_CHECK = 2
# The job script's status for parameters it refuses.
REFUSED = 2


def tail(text, lines=25):
    """The end of a job's output, for a failure's message."""
    return "".join(text.splitlines(keepends=True)[-lines:])


def launcher_of(environment, sbatch_options):
    """The launcher command that the job script should run the multiplier
    with, for the parameters of a job."""
    exported = dict(re.findall(r"(MATKIT_\w+)=([^,]*)", " ".join(sbatch_options)))
    parameters = {**exported, **environment}
    if parameters.get("MATKIT_LAUNCH") == "mpirun":
        return "mpirun --allow-run-as-root" if os.geteuid() == 0 else "mpirun"
    launcher = ["srun", "--kill-on-bad-exit=1"]
    if "MATKIT_MPI" in parameters:
        launcher.append(f"--mpi={parameters['MATKIT_MPI']}")
    return " ".join(launcher + parameters.get("MATKIT_SRUN_OPTIONS", "").split())


PROCESSOR_NAME = re.compile(r"^\[([^\]]*)\]", re.MULTILINE)

cluster = None


def setUpModule():
    global cluster
    cluster = unittest.enterModuleContext(slurm.SlurmCluster(COMPUTES, CPUS))
    make_program_folders()
    # Slurm's time limits are whole minutes, enforced every 30 s: this job
    # runs from the start, beside every other case, and TimeLimit comes last.
    TimeLimit.submit_the_job()


def make_program_folders():
    """bin/: the kit's programs, with spancalc built for a small order in
    place of the real one; wrong/: the same, with a rowfarm that exits 0
    after writing a C of zeros."""
    for folder in ("bin", "wrong"):
        os.mkdir(cluster.path(folder))
        for program in os.listdir(BIN_DIR):
            os.symlink(program_path(program), cluster.path(folder, program))
    os.unlink(cluster.path("bin", "spancalc"))
    os.symlink(os.path.join(TESTS_BIN_DIR, f"spancalc_order{SMALL_SPAN_ORDER}"), cluster.path("bin", "spancalc"))
    stub = cluster.path("wrong", "rowfarm")
    os.unlink(stub)
    with open(stub, "w") as script:
        script.write('#!/bin/sh\nhead -c "$(($1 * $1 * 4))" /dev/zero > "C$1.bin"\n')
    os.chmod(stub, 0o755)


class SlurmTestCase(KitTestCase):
    def submit(self, name, arguments=(), environment=None, options=ACROSS_NODES, bin_folder="bin"):
        """sbatch of the job script in a directory of its own; returns the
        job id and the directory."""
        directory = self.path(name)
        os.mkdir(directory)
        env = cluster.environment(MATKIT_BIN=cluster.path(bin_folder), **(environment or {}))
        job_id = cluster.submit(JOB_SCRIPT, *arguments, cwd=directory, env=env,
                                options=[f"--output={directory}/job.out", *options])
        return job_id, directory

    @staticmethod
    def output_of(directory):
        with open(os.path.join(directory, "job.out")) as output:
            return output.read()

    def assertJobOutput(self, output, pattern):
        self.assertTrue(re.search(pattern, output), f"no {pattern} in the job's output, which ends\n{tail(output)}")

    def assertNotChecked(self, output):
        self.assertNotIn("product checked", tail(output))

    def matrix(self, directory, name, n):
        return self.read_matrix(os.path.join(directory, name), n)

    @staticmethod
    def check(directory, size):
        return run_command([program_path("matcheck"), size], directory)


class Products(SlurmTestCase):
    def test_each_multiplier_in_both_launch_forms_computes_the_product_across_the_nodes(self):
        cases = [
            # name; the parameters as job script arguments, in the environment
            # of sbatch, or as an sbatch option; multiplier, order, makes C
            ("defaults", [], {}, [], "tilecalc", 200, False),
            ("cellfarm-srun", ["cellfarm", "17"], {}, [], "cellfarm", 17, True),
            ("rowfarm-srun", [], {"MATKIT_MULTIPLIER": "rowfarm", "MATKIT_SIZE": "23",
                                  "MATKIT_GENERATOR": "eyefill"}, [], "rowfarm", 23, False),
            ("spancalc-srun", ["spancalc", str(SMALL_SPAN_ORDER)], {}, [], "spancalc", SMALL_SPAN_ORDER, True),
            ("cellfarm-mpirun", [], {}, ["--export=ALL,MATKIT_MULTIPLIER=cellfarm,MATKIT_SIZE=13,MATKIT_LAUNCH=mpirun"],
             "cellfarm", 13, True),
            ("rowfarm-mpirun", ["rowfarm", "19", "eyefill"], {"MATKIT_LAUNCH": "mpirun"}, [], "rowfarm", 19, False),
            ("spancalc-mpirun", ["spancalc", str(SMALL_SPAN_ORDER)], {"MATKIT_LAUNCH": "mpirun"}, [],
             "spancalc", SMALL_SPAN_ORDER, True),
            ("tilecalc-srun", ["tilecalc", "29"], {}, [], "tilecalc", 29, False),
            ("tilecalc-mpirun", ["tilecalc", "31"], {"MATKIT_LAUNCH": "mpirun"}, [], "tilecalc", 31, False),
            # MATKIT_MPI wins over the site's MPI type, which Debian's Open MPI cannot start under.
            ("tilecalc-matkit-mpi", ["tilecalc", "37"], {"SLURM_MPI_TYPE": "pmi2", "MATKIT_MPI": "pmix"}, [],
             "tilecalc", 37, False),
            ("rowfarm-srun-options", ["rowfarm", "11"], {"MATKIT_SRUN_OPTIONS": "--label --cpu-bind=none"}, [],
             "rowfarm", 11, False),
        ]
        jobs = [self.submit(name, arguments, environment, options=[*ACROSS_NODES, *options])
                for name, arguments, environment, options, *_ in cases]
        for (name, _, environment, options, multiplier, n, makes_c), (job_id, directory) in zip(cases, jobs):
            with self.subTest(job=name):
                job = cluster.wait_for_end(job_id, JOB_TIMEOUT)
                output = self.output_of(directory)
                self.assertEqual((job.state, job.exit_status), ("COMPLETED", 0), tail(output))
                steps = 5 if makes_c else 4
                for step in range(1, steps + 1):
                    self.assertJobOutput(output, rf"(?m)^matkit: step {step}/{steps} done in \d+\.\d\d s$")
                self.assertJobOutput(output, re.escape(f"{multiplier} of order {n}"))
                self.assertJobOutput(output, "matkit: product checked")
                a, b = self.matrix(directory, f"A{n}.bin", n), self.matrix(directory, f"B{n}.bin", n)
                self.assertFalse(np.array_equal(a, b), "A and B were made in the same second")
                np.testing.assert_array_equal(self.matrix(directory, f"C{n}.bin", n), reference_multiply(a, b))
                launched_by = re.search(r"(?m)^matkit: step \d/\d: (.*) \S+/" + multiplier, output).group(1)
                self.assertEqual(launched_by, launcher_of(environment, options), tail(output))
                if "--label" in environment.get("MATKIT_SRUN_OPTIONS", ""):
                    # srun's --label puts each task's number before its lines.
                    self.assertJobOutput(output, r"(?m)^ *0: \[[^\]]+\]: Node \(0\) - Initializing\. $")
                    continue
                if multiplier == "tilecalc":
                    # Its report counts the hosts of the run instead of naming them line by line.
                    hosts = re.search(r"(?m)^grid of \d+ x \d+ processes on (\d+) hosts,", output)
                    self.assertIsNotNone(hosts, tail(output))
                    self.assertGreater(int(hosts.group(1)), 1, tail(output))
                    continue
                names = set(PROCESSOR_NAME.findall(output))
                self.assertLessEqual(names, set(cluster.nodes), tail(output))
                self.assertGreater(len(names), 1, tail(output))


class FailedSteps(SlurmTestCase):
    def test_the_job_fails_with_the_status_of_the_step_that_failed(self):
        cases = [
            # name, arguments, environment, sbatch options, program folder,
            # exit status (None: any but 0), line on stderr
            ("wrong-product", ["rowfarm", "8"], {}, ACROSS_NODES, "wrong", WRONG_PRODUCT,
             r"matkit: step 4/4 failed with status 1 after \d+\.\d\d s: \S+/matcheck 8"),
            ("too-few-tasks", ["cellfarm", "8"], {}, ["--ntasks=2"], "bin", 1,
             r"matkit: step 4/5 failed with status 1 after \d+\.\d\d s: srun --kill-on-bad-exit=1 "
             r"\S+/cellfarm 8"),
            # The site's MPI type reaches srun untouched: Debian's Open MPI cannot start under PMI-2.
            ("site-mpi-type", ["tilecalc", "8"], {"SLURM_MPI_TYPE": "pmi2"}, ACROSS_NODES, "bin", None,
             r"matkit: step 3/4 failed with status \d+ after \d+\.\d\d s: srun --kill-on-bad-exit=1 "
             r"\S+/tilecalc 8"),
            ("unknown-multiplier", ["nofarm", "8"], {}, ["--ntasks=1"], "bin", REFUSED,
             r"matkit: unknown multiplier 'nofarm' \(tilecalc, cellfarm, rowfarm or spancalc\)"),
            ("bad-size", ["rowfarm", "0x8"], {}, ["--ntasks=1"], "bin", REFUSED,
             r"matkit: the size must be a whole number from 1 up, not '0x8'"),
        ]
        jobs = [self.submit(name, arguments, environment, options=options, bin_folder=folder)
                for name, arguments, environment, options, folder, *_ in cases]
        for (name, *_, status, line), (job_id, directory) in zip(cases, jobs):
            with self.subTest(job=name):
                job = cluster.wait_for_end(job_id, JOB_TIMEOUT)
                output = self.output_of(directory)
                self.assertEqual(job.state, "FAILED", tail(output))
                if status is None:
                    self.assertNotEqual(job.exit_status, 0, tail(output))
                else:
                    self.assertEqual(job.exit_status, status, tail(output))
                self.assertJobOutput(output, rf"(?m)^{line}$")
                self.assertNotChecked(output)


class NodeDies(SlurmTestCase):
    def test_the_jobs_fail_within_seconds_and_leave_a_c_that_fails_the_check(self):
        doomed = slurm.CONTROLLER + COMPUTES  # the last compute host, not the batch host
        n = 500
        cases = [
            # launcher, Slurm's verdict, the line that tells: Slurm cancels
            # srun's job once it has declared the node down; mpirun ends the
            # step itself when its daemon there dies, and the job script fails
            ("srun", "NODE_FAIL", r"CANCELLED AT \S+ DUE TO NODE FAILURE"),
            ("mpirun", "FAILED", r"matkit: step 3/4 failed with status \d+"),
        ]
        jobs = [self.submit(f"node-dies-{launch}", ["rowfarm", str(n)], {"MATKIT_LAUNCH": launch})
                for launch, *_ in cases]
        under_way = re.compile(rf"(?m)^\[{re.escape(cluster.hosts.names[doomed])}\]: Node \(\d+\) - Received row ")
        for job_id, directory in jobs:
            self.wait_for_output(job_id, directory, under_way)
        killed = time.monotonic()
        cluster.kill_node(doomed)
        for (launch, state, line), (job_id, directory) in zip(cases, jobs):
            with self.subTest(launch=launch):
                job = cluster.wait_for_end(job_id, JOB_TIMEOUT)
                ended = time.monotonic() - killed
                output = self.output_of(directory)
                self.assertEqual(job.state, state, tail(output))
                self.assertLess(ended, NODE_DEATH_LIMIT, f"the job took {ended:.1f} s to end after its node died")
                self.assertJobOutput(output, line)
                check = self.check(directory, str(n))
                self.assertIn(check.status, (WRONG_PRODUCT, CANNOT_CHECK), check.text + check.stderr.decode())
        self.assertNoRanksLeft()
        cluster.restart_node(doomed)

    def wait_for_output(self, job_id, directory, pattern, timeout=JOB_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(os.path.join(directory, "job.out")) and pattern.search(self.output_of(directory)):
                return
            if cluster.job(job_id).state not in ("PENDING", "CONFIGURING", "RUNNING"):
                break
            time.sleep(0.1)
        self.fail(f"no line like {pattern.pattern} while the job ran\n{cluster.logs()}")

    def assertNoRanksLeft(self):
        deadline = time.monotonic() + 5
        while self.ranks_left() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.ranks_left(), [], "ranks left on the nodes")

    def ranks_left(self):
        ranks = []
        for host in cluster.computes:
            for pid in cluster.processes_on(host):
                try:
                    with open(f"/proc/{pid}/comm") as comm:
                        if comm.read().strip() == "rowfarm":
                            ranks.append((host, pid))
                except OSError:
                    pass
        return ranks


class TimeLimit(SlurmTestCase):
    job_id = None
    directory = None

    @classmethod
    def submit_the_job(cls):
        """spancalc at its real order, which takes minutes, in a job of one
        minute on one task of the first node."""
        cls.directory = os.path.join(cluster.dir, "time-limit")
        os.mkdir(cls.directory)
        env = cluster.environment(MATKIT_BIN=os.path.abspath(BIN_DIR), MATKIT_MULTIPLIER="spancalc")
        cls.job_id = cluster.submit(JOB_SCRIPT, cwd=cls.directory, env=env, options=[
            f"--output={cls.directory}/job.out", "--ntasks=1", "--time=1", f"--nodelist={cluster.nodes[0]}"])

    def test_a_job_past_its_time_limit_is_ended_by_slurm(self):
        job = cluster.wait_for_end(self.job_id, TIME_LIMITED_JOB_TIMEOUT)
        output = self.output_of(self.directory)
        self.assertEqual((job.state, job.reason), ("TIMEOUT", "TimeLimit"), tail(output))
        self.assertJobOutput(output, r"CANCELLED AT \S+ DUE TO TIME LIMIT")
        self.assertNotChecked(output)
        check = self.check(self.directory, "1000")
        self.assertEqual(check.status, WRONG_PRODUCT, check.text + check.stderr.decode())


def load_tests(loader, tests, pattern):
    suite = unittest.TestSuite()
    for case in (Products, FailedSteps, NodeDies, TimeLimit):
        suite.addTests(loader.loadTestsFromTestCase(case))
    return suite


if __name__ == "__main__":
    kh.main_unless(slurm.why_no_slurm(), "slurm test")
