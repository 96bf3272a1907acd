"""A Slurm cluster on one machine: a controller and compute hosts, each a
namespace host of kit.cluster, with munge for authentication and slurmctld
and slurmd from Debian's packages, all started and stopped here.

The hosts share the machine's filesystem, so one munged serves them all and
every per-node path of Slurm carries the node's name. Everything lives in the
cluster's own directory, so nothing of the machine's Slurm or munge setup
(/etc/slurm, /etc/munge, /etc/hosts) is read or changed."""

import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import time

from kit import cluster
from kit.launch import finish

# Apart from the subnet of the mpirun cluster test; every run has its own
# namespaces, so runs at the same time do not meet.
SUBNET = "10.213.48.0/24"
CONTROLLER = 0
PARTITION = "kit"
# How long a daemon gets to come up, to stop after SIGTERM, and a client to answer.
START_TIMEOUT = 20
STOP_TIMEOUT = 5
CLIENT_TIMEOUT = 30
# A compute node that stops answering is declared down once it has not
# answered for SLURMD_TIMEOUT s; each try to reach it waits MESSAGE_TIMEOUT s.
# Short, so that a dead node ends its jobs in about 10 s (Slurm's defaults,
# 300 s and 10 s, would take minutes); long enough for a busy machine.
SLURMD_TIMEOUT = 4
MESSAGE_TIMEOUT = 2


def why_no_slurm():
    """Why this machine cannot run the test cluster; empty if it can."""
    problem = cluster.why_no_hosts()
    if problem:
        return problem
    for tool in ("nsenter", "setpriv", "munged", "slurmctld", "slurmd", "sbatch", "squeue", "scontrol"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed (scripts/setup installs munge, slurmctld, slurmd and slurm-client)"
    try:
        pwd.getpwnam("munge")
    except KeyError:
        return "there is no munge user (the munge package makes one)"
    return ""


class Job:
    """What Slurm says of a job: its state, why, and the exit status of its
    batch script."""

    def __init__(self, fields):
        self.state = fields.get("JobState", "")
        self.reason = fields.get("Reason", "")
        self.exit_status = int(fields.get("ExitCode", "0:0").split(":")[0])

    def __repr__(self):
        return f"Job({self.state}, exit status {self.exit_status}, reason {self.reason})"


class SlurmCluster(cluster.Removable):
    """Host 0 is the controller and the host of the clients (sbatch, squeue,
    scontrol); hosts 1 to computes are the compute nodes, each with `cpus`
    CPUs. Use it as a context manager: leaving it stops every daemon by its
    pid and removes the hosts, whatever happened."""

    def __init__(self, computes, cpus):
        self.hosts = cluster.Cluster(computes + 1, cpus, subnet=SUBNET)
        self.computes = list(range(1, computes + 1))
        self.cpus = cpus
        self.daemons = {}  # host -> [Popen], in the order started

    @property
    def tag(self):
        return self.hosts.tag

    @property
    def dir(self):
        return self.hosts.dir

    @property
    def nodes(self):
        return [self.hosts.names[host] for host in self.computes]

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def set_up(self):
        self.hosts.__enter__()
        # Daemons that run as the munge user must reach their files.
        os.chmod(self.dir, 0o755)
        self._write_config()
        self._start_munge()
        self._start(CONTROLLER, "slurmctld", ["slurmctld", "-D", "-i", "-f", self.config])
        for host in self.computes:
            self._start_slurmd(host)
        self._wait_until_up()

    @property
    def config(self):
        return self.path("slurm.conf")

    @property
    def munge_socket(self):
        return self.path("munge", "socket")

    def environment(self, **extra):
        """The environment of a client on the controller, which sbatch passes
        on to the job: this cluster's configuration, and Open MPI over TCP on
        the test subnet only."""
        return dict(os.environ,
                    SLURM_CONF=self.config,
                    TMPDIR=self.hosts.tmpdir,
                    OMPI_MCA_btl="tcp,self",
                    OMPI_MCA_btl_tcp_if_include=SUBNET,
                    OMPI_MCA_oob_tcp_if_include=SUBNET,
                    # More ranks than cores when the machine is small.
                    OMPI_MCA_mpi_yield_when_idle="1",
                    **extra)

    def _write_config(self):
        for folder in ("state", "log"):
            os.mkdir(self.path(folder))
        for node in self.nodes:
            for folder in ("spool", "pmix"):
                os.makedirs(self.path(folder, node))
        controller = self.hosts.names[CONTROLLER]
        lines = [
            f"ClusterName={self.tag}",
            f"SlurmctldHost={controller}({self.hosts.addresses[CONTROLLER]})",
            "SlurmUser=root",
            "SlurmdUser=root",
            "AuthType=auth/munge",
            "CredType=cred/munge",
            f"AuthInfo=socket={self.munge_socket}",
            f"StateSaveLocation={self.path('state')}",
            f"SlurmctldPidFile={self.path('slurmctld.pid')}",
            f"SlurmctldLogFile={self.path('log', 'slurmctld.log')}",
            # The hosts share one filesystem: every per-node path names its node.
            f"SlurmdSpoolDir={self.path('spool', '%n')}",
            f"SlurmdPidFile={self.path('slurmd-%n.pid')}",
            f"SlurmdLogFile={self.path('log', 'slurmd-%n.log')}",
            f"TmpFS={self.path('pmix', '%n')}",
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "SlurmdParameters=config_overrides",
            "MailProg=/bin/true",
            "MpiDefault=pmix",
            "AccountingStorageType=accounting_storage/none",
            "JobAcctGatherType=jobacct_gather/none",
            "SchedulerType=sched/builtin",
            "SchedulerParameters=batch_sched_delay=0",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_CPU",
            "ReturnToService=2",
            f"SlurmdTimeout={SLURMD_TIMEOUT}",
            f"MessageTimeout={MESSAGE_TIMEOUT}",
            "KillWait=2",
            "InactiveLimit=0",
            # A job whose node fails ends as failed instead of starting again.
            "JobRequeue=0",
        ]
        for host in self.computes:
            lines.append(f"NodeName={self.hosts.names[host]} NodeAddr={self.hosts.addresses[host]} "
                         f"CPUs={self.cpus} State=UNKNOWN")
        lines.append(f"PartitionName={PARTITION} Nodes=ALL Default=YES MaxTime=INFINITE State=UP")
        with open(self.config, "w") as config:
            config.write("\n".join(lines) + "\n")

    def _start_munge(self):
        """One munged, as the munge user, with a key and a socket of its own."""
        munge = pwd.getpwnam("munge")
        folder = self.path("munge")
        os.mkdir(folder, 0o755)
        key = os.path.join(folder, "key")
        with open(key, "wb") as key_file:
            key_file.write(os.urandom(1024))
        os.chmod(key, 0o400)
        for path in (folder, key):
            os.chown(path, munge.pw_uid, munge.pw_gid)
        self._start(CONTROLLER, "munged", [
            "setpriv", f"--reuid={munge.pw_uid}", f"--regid={munge.pw_gid}", "--clear-groups",
            "munged", "--foreground", f"--socket={self.munge_socket}", f"--key-file={key}",
            f"--pid-file={folder}/pid", f"--log-file={folder}/log", f"--seed-file={folder}/seed"])
        self._wait_for(lambda: os.path.exists(self.munge_socket), "munged's socket")

    def _start(self, host, name, command):
        """Starts a daemon in the foreground on a host; its own output goes
        to a log of the cluster's."""
        log = open(self.path("log", f"{name}-host{host}.out"), "wb")
        with log:
            process = subprocess.Popen(self.hosts.enter(host, command), env=self.environment(),
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True, preexec_fn=cluster.die_with_parent)
        self.daemons.setdefault(host, []).append(process)
        return process

    def _wait_for(self, ready, what, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while not ready():
            for processes in self.daemons.values():
                for process in processes:
                    if process.poll() is not None:
                        raise RuntimeError(f"a daemon ended with status {process.returncode}"
                                           f" while waiting for {what}\n{self.logs()}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"no {what} within {timeout} s\n{self.logs()}")
            time.sleep(0.05)

    def _wait_until_up(self):
        """Waits until every compute node answers and takes jobs."""
        def all_up():
            result = self.client("sinfo", "--noheader", "--Node", "--format=%N %t", check=False)
            states = dict(line.split() for line in result.text.splitlines() if line.strip())
            return result.status == 0 and all(states.get(node) in ("idle", "mix", "alloc") for node in self.nodes)
        self._wait_for(all_up, "compute nodes up")

    def client(self, *command, check=True, timeout=CLIENT_TIMEOUT, env=None, cwd=None):
        """Runs a Slurm client (or any command) on the controller host."""
        process = subprocess.Popen(self.hosts.enter(CONTROLLER, list(command)), cwd=cwd or self.dir,
                                   env=env or self.environment(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True, preexec_fn=cluster.die_with_parent)
        result = finish(process, list(command), None, timeout)
        if check and result.status != 0:
            raise RuntimeError(f"{' '.join(command)}: status {result.status}\n{result.stderr.decode()}")
        return result

    def submit(self, script, *arguments, options=(), cwd, env=None):
        """sbatch; returns the job id."""
        result = self.client("sbatch", "--parsable", *options, script, *arguments, cwd=cwd,
                             env=env or self.environment())
        return result.text.strip().split(";")[0]

    def job(self, job_id):
        result = self.client("scontrol", "--oneliner", "show", "job", job_id)
        return Job(dict(re.findall(r"(\w+)=(\S*)", result.text)))

    def wait_for_end(self, job_id, timeout):
        """Polls the job until it has ended and left its nodes; sbatch --wait
        polls far more slowly."""
        deadline = time.monotonic() + timeout
        while True:
            job = self.job(job_id)
            if job.state not in ("PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED"):
                return job
            if time.monotonic() > deadline:
                self.client("scancel", job_id, check=False)
                raise AssertionError(f"job {job_id} still {job.state} after {timeout} s")
            time.sleep(0.1)

    def restart_node(self, host):
        """Starts a compute host's slurmd again and waits until Slurm has
        taken the node back."""
        self._start_slurmd(host)
        self._wait_until_up()

    def _start_slurmd(self, host):
        self._start(host, "slurmd", ["slurmd", "-D", "-f", self.config, "-N", self.hosts.names[host]])

    def kill_node(self, host):
        """What a node that dies does to a job: slurmd and every process of
        the job on that host end at once."""
        cluster.kill_namespace_processes(self.hosts.namespaces[host])
        for process in self.daemons.pop(host, []):
            process.wait()

    def processes_on(self, host):
        return cluster.pids_in(self.hosts.namespaces[host])

    def logs(self):
        texts = []
        for folder, _, files in os.walk(self.path("log")):
            for name in sorted(files):
                with open(os.path.join(folder, name), errors="replace") as log:
                    texts.append(f"--- {name}\n{log.read()[-3000:]}")
        return "\n".join(texts)

    def remove(self):
        """Compute hosts' daemons first, then the controller's, each by its
        pid; then whatever is left in the hosts goes with them. Safe to call
        more than once."""
        for host in [*self.computes, CONTROLLER]:
            for process in reversed(self.daemons.pop(host, [])):
                stop(process)
        self.hosts.remove()


def stop(process):
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


if __name__ == "__main__":
    # A quick look by hand, from tools/: python3 -m kit.slurm srun -N3 hostname
    problem = why_no_slurm()
    if problem:
        sys.exit(f"kit.slurm: {problem}")
    started = time.monotonic()
    with SlurmCluster(3, 2) as slurm_cluster:
        print(f"up after {time.monotonic() - started:.1f} s")
        result = slurm_cluster.client(*sys.argv[1:], check=False, timeout=120)
        sys.stdout.write(result.text)
        sys.stderr.write(result.stderr.decode())
        print(f"status {result.status} after {time.monotonic() - started:.1f} s")
