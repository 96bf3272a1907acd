"""Several hosts on one machine: each host a network namespace with its own
address on a private test subnet and its own host name, all joined by a
bridge, and the launcher starting ranks on them through its rsh launcher
(Open MPI's or MPICH's Hydra), with an agent script in place of rsh.

Nothing is added to the machine's own network: the bridge lives in a switch
namespace of its own, and mpirun runs on the first host. For daemons that
must see a host as their own machine (Slurm's), enter() runs a command with
the host's network, a UTS namespace that keeps its name, and its own
/etc/hosts. Every name carries
the process id of the run that made it, so a run that was killed before it
could clean up is recognised and cleaned up by the next one."""

import atexit
import ctypes
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from kit.launch import MPICH, MPIEXEC, OPEN_MPI, finish, mpi_family, mpirun_flags

PREFIX = "kitcluster"
# Every mpirun gets a limit of its own, so that not even a run whose caller
# was killed can hang on.
MPIRUN_TIMEOUT = 120
# Each kind of cluster test has a subnet of its own; a run's namespaces keep
# it apart from every other run's.
SUBNET = "10.213.47.0/24"
# Each host's one link to the others.
INTERFACE = "eth0"
AGENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "netns_agent")


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def namespaces():
    listing = subprocess.run(["ip", "netns", "list"], check=True, capture_output=True, text=True).stdout
    return [line.split()[0] for line in listing.splitlines() if line.strip()]


def pids_in(namespace):
    listing = subprocess.run(["ip", "netns", "pids", namespace], capture_output=True, text=True).stdout
    return [int(pid) for pid in listing.split()]


def kill_namespace_processes(namespace):
    for pid in pids_in(namespace):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def remove_namespace(namespace):
    """Kills what runs in it, then deletes it; its links go with it."""
    kill_namespace_processes(namespace)
    subprocess.run(["ip", "netns", "delete", namespace], stderr=subprocess.DEVNULL)


def owner_is_gone(pid):
    try:
        os.kill(pid, 0)
        return False
    except ProcessLookupError:
        return True
    except PermissionError:
        return False


def die_with_parent():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def remove_file(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def unmount_under(directory):
    """Unmounts whatever is mounted at or below a directory, deepest first."""
    with open("/proc/self/mountinfo") as mounts:
        targets = [line.split()[4] for line in mounts]
    inside = [target for target in targets if target == directory or target.startswith(directory + "/")]
    for target in sorted(inside, key=len, reverse=True):
        subprocess.run(["umount", "--lazy", target], stderr=subprocess.DEVNULL)


def remove_tree(directory):
    unmount_under(directory)
    shutil.rmtree(directory, ignore_errors=True)


def made_by_a_run_that_is_gone(name):
    owner = re.search(rf"{PREFIX}(\d+)", name)
    return owner is not None and owner_is_gone(int(owner.group(1)))


def remove_stale_clusters():
    """Removes the namespaces, directories and shared-memory segments of runs
    whose process has ended without cleaning up (killed on a timeout, say)."""
    for namespace in namespaces():
        if made_by_a_run_that_is_gone(namespace):
            remove_namespace(namespace)
    for directory in glob.glob(os.path.join(tempfile.gettempdir(), f"{PREFIX}*")):
        if made_by_a_run_that_is_gone(os.path.basename(directory)):
            remove_tree(directory)
    for segment in glob.glob(f"/dev/shm/*{PREFIX}*"):
        if made_by_a_run_that_is_gone(os.path.basename(segment)):
            remove_file(segment)


def why_no_hosts():
    """Why this machine cannot make hosts as namespaces; empty if it can."""
    if os.geteuid() != 0:
        return "making network namespaces needs root"
    for tool in ("ip", "unshare", "awk"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    probe = f"{PREFIX}{os.getpid()}-probe"
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if made.returncode != 0:
        return f"cannot make a network namespace: {made.stderr.strip()}"
    try:
        bridged = subprocess.run(["ip", "-n", probe, "link", "add", "br0", "type", "bridge"],
                                 capture_output=True, text=True)
        if bridged.returncode != 0:
            return f"cannot make a bridge: {bridged.stderr.strip()}"
    finally:
        remove_namespace(probe)
    return ""


class Removable:
    """A context manager for what a test sets up on the machine: set_up()
    makes it, remove() takes it all down and may be called more than once.
    Whatever happens, it is removed: after a set-up that failed half-way, on
    leaving the context, and at the interpreter's exit when a test was
    interrupted past its own cleanup."""

    def __enter__(self):
        try:
            self.set_up()
        except BaseException:
            self.remove()
            raise
        atexit.register(self.remove)
        return self

    def __exit__(self, *exception):
        self.remove()


class Cluster(Removable):
    """Hosts 0 to count-1, each a namespace with one address on the test
    subnet and a host name that is not the machine's own. Use it as a context
    manager: leaving it removes everything it made, whatever happened.

    With delay_ms, every host's link to the bridge holds each packet that
    long in each direction (vde_switch and wirefilter, as this kernel has no
    netem), so a packet between two hosts is held twice. wirefilter counts
    whole milliseconds: 1 is the least delay there is."""

    def __init__(self, count, slots, subnet=SUBNET, delay_ms=0):
        self.count = count
        self.slots = slots
        self.subnet = subnet
        self.delay_ms = delay_ms
        self.tag = f"{PREFIX}{os.getpid()}"
        self.switch = f"{self.tag}-switch"
        self.namespaces = [f"{self.tag}-host{i}" for i in range(count)]
        self.names = [f"node{i}-{self.tag}" for i in range(count)]
        network = subnet.rsplit(".", 1)[0]
        self.addresses = [f"{network}.{i + 1}" for i in range(count)]
        self.views = {}
        self.dir = ""

    def set_up(self):
        remove_stale_clusters()
        self.dir = tempfile.mkdtemp(prefix=f"{self.tag}-")
        os.mkdir(self.tmpdir)
        self._make_network()
        self._make_host_names()
        self._write_files()

    @property
    def tmpdir(self):
        # Open MPI's session directories go here, so they leave with the cluster.
        return os.path.join(self.dir, "tmp")

    @property
    def hostfile(self):
        return os.path.join(self.dir, "hostfile")

    @property
    def map_file(self):
        return os.path.join(self.dir, "hosts")

    def _make_network(self):
        run("ip", "netns", "add", self.switch)
        run("ip", "-n", self.switch, "link", "add", "br0", "type", "bridge")
        run("ip", "-n", self.switch, "link", "set", "br0", "up")
        for i, namespace in enumerate(self.namespaces):
            run("ip", "netns", "add", namespace)
            run("ip", "-n", self.switch, "link", "add", f"port{i}", "type", "veth",
                "peer", "name", "eth0", "netns", namespace)
            run("ip", "-n", self.switch, "link", "set", f"port{i}", "master", "br0", "up")
            run("ip", "-n", namespace, "addr", "add", f"{self.addresses[i]}/24", "dev", "eth0")
            run("ip", "-n", namespace, "link", "set", "eth0", "up")
            # A rank reaches the daemon of its own host at the host's address,
            # and such traffic goes through the loopback device.
            run("ip", "-n", namespace, "link", "set", "lo", "up")
            if self.delay_ms:
                self._delay_link(i)

    def _delay_link(self, host):
        """Moves the host's port off the bridge onto a bridge of its own with a
        tap that a vde hub serves; wirefilter joins that hub to a second tap
        on the main bridge, holding packets both ways. All of it lives in the
        switch namespace and dies with it."""
        near, far, bridge = f"tapa{host}", f"tapb{host}", f"brh{host}"
        for tap in (near, far):
            run("ip", "-n", self.switch, "tuntap", "add", "dev", tap, "mode", "tap")
        run("ip", "-n", self.switch, "link", "add", bridge, "type", "bridge")
        run("ip", "-n", self.switch, "link", "set", f"port{host}", "nomaster")
        run("ip", "-n", self.switch, "link", "set", f"port{host}", "master", bridge)
        run("ip", "-n", self.switch, "link", "set", near, "master", bridge)
        run("ip", "-n", self.switch, "link", "set", far, "master", "br0")
        for link in (bridge, near, far):
            run("ip", "-n", self.switch, "link", "set", link, "up")
        hub = os.path.join(self.dir, f"hub{host}")
        log = os.path.join(self.dir, f"link{host}.log")
        in_switch = ["ip", "netns", "exec", self.switch]
        with open(os.devnull) as nothing, open(log, "w") as output:
            subprocess.run([*in_switch, "vde_switch", "--daemon", "--hub", "--tap", near, "--sock", hub],
                           stdin=nothing, stdout=output, stderr=output, check=True)
            # wirefilter reads its console from stdin, which must stay open.
            subprocess.run([*in_switch, "setsid", "-f", "sh", "-c",
                            f"sleep infinity | wirefilter -v {hub}:tap://{far} -d {self.delay_ms}"],
                           stdin=nothing, stdout=output, stderr=output, check=True)

    def _make_host_names(self):
        """A UTS namespace per host, kept alive by a bind mount on a file of
        the cluster's directory, holding the host's name; enter() uses it."""
        os.mkdir(os.path.join(self.dir, "uts"))
        for host, name in enumerate(self.names):
            open(self.uts_file(host), "w").close()
            run("unshare", f"--uts={self.uts_file(host)}", "hostname", name)

    def uts_file(self, host):
        return os.path.join(self.dir, "uts", f"host{host}")

    @property
    def hosts_file(self):
        return os.path.join(self.dir, "etc-hosts")

    def _write_files(self):
        # Open MPI: "host slots=N"; Hydra: "host:N".
        slots = f" slots={self.slots}" if mpi_family() == OPEN_MPI else f":{self.slots}"
        with open(self.hostfile, "w") as hostfile:
            for address in self.addresses:
                hostfile.write(f"{address}{slots}\n")
        self._write_map()
        with open(self.hosts_file, "w") as hosts_file:
            hosts_file.write("127.0.0.1 localhost\n")
            for address, name in zip(self.addresses, self.names):
                hosts_file.write(f"{address} {name}\n")

    def _write_map(self):
        with open(self.map_file, "w") as map_file:
            for host, (address, namespace, name) in enumerate(zip(self.addresses, self.namespaces, self.names)):
                view = " ".join(self.views.get(host, ()))
                map_file.write(f"{address} {namespace} {name} {view}".rstrip() + "\n")

    def see_instead(self, host, target, source):
        """From now on the ranks that the launcher starts on `host` (not host
        0, where it runs itself) see the folder `source` at `target`, as a
        host with a disk of its own would; None gives them the machine's
        folder back. The paths may hold no blanks."""
        if source is None:
            self.views.pop(host, None)
        else:
            self.views[host] = (source, target)
        self._write_map()

    def remove(self):
        """Safe to call more than once."""
        for namespace in [*self.namespaces, self.switch]:
            remove_namespace(namespace)
        # Shared-memory segments carry the host name of the rank that made them.
        for segment in glob.glob(f"/dev/shm/*{self.tag}*"):
            remove_file(segment)
        if self.dir:
            remove_tree(self.dir)
            self.dir = ""

    def on_host(self, host, command):
        """The command line that runs a command on a host, under its name."""
        return ["ip", "netns", "exec", self.namespaces[host], "unshare", "--uts", "--",
                "sh", "-c", 'hostname "$0" && exec "$@"', self.names[host], *command]

    def enter(self, host, command):
        """The command line that runs a command on a host the way a daemon
        sees its own machine: the host's network and name, and its own
        /etc/hosts (bind-mounted in a private mount namespace, so the
        machine's file is untouched). Unlike ip netns exec it leaves /sys as
        it is, with the cgroup filesystem that slurmd needs; the command is
        exec'd, so the process started is the command itself."""
        return ["nsenter", f"--net=/run/netns/{self.namespaces[host]}", f"--uts={self.uts_file(host)}",
                "unshare", "--mount", "--propagation", "private", "--",
                "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', self.hosts_file, *command]

    def mpirun_command(self, processes, command):
        """The launcher on host 0, ranks on every host by slot, the test subnet
        the only network. Hydra's time limit is in the environment
        (launch_environment)."""
        if mpi_family() == MPICH:
            launcher = ["-f", self.hostfile, "-np", str(processes), *mpirun_flags(processes),
                        "-launcher", "rsh", "-launcher-exec", AGENT, "-iface", INTERFACE]
        else:
            launcher = ["--hostfile", self.hostfile, "-np", str(processes), *mpirun_flags(processes),
                        "--timeout", str(MPIRUN_TIMEOUT),
                        "--mca", "plm_rsh_agent", AGENT,
                        "--mca", "btl", "tcp,self",
                        "--mca", "btl_tcp_if_include", self.subnet,
                        "--mca", "oob_tcp_if_include", self.subnet]
        return self.on_host(0, [MPIEXEC, *launcher, *command])

    def launch_environment(self):
        environment = dict(os.environ, KIT_CLUSTER_MAP=self.map_file, TMPDIR=self.tmpdir)
        if mpi_family() == MPICH:
            # Hydra's own traffic (the launch, PMI, the job's control) crosses
            # the test link. UCX finds that ranks of different hosts share the
            # machine's /dev/shm and passes their messages through it; held to
            # TCP (UCX_TLS=tcp,self), rowfarm's ranks hang in MPI_Finalize, as
            # do those of any small program whose ranks send to rank 0.
            environment.update(MPIEXEC_TIMEOUT=str(MPIRUN_TIMEOUT), UCX_NET_DEVICES=INTERFACE)
        return environment

    def start(self, processes, command, cwd):
        """Starts mpirun with the command across the hosts; stdout and stderr
        are pipes. If the caller dies, mpirun dies with it."""
        return subprocess.Popen(self.mpirun_command(processes, command), cwd=cwd, env=self.launch_environment(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True, preexec_fn=die_with_parent)

    def run(self, processes, command, cwd, timeout=30):
        return finish(self.start(processes, command, cwd), command, None, timeout)

    def kill_host(self, host):
        """What a host that dies does to a run: all its processes end at once."""
        kill_namespace_processes(self.namespaces[host])

    def processes_on(self, host):
        return pids_in(self.namespaces[host])


if __name__ == "__main__":
    # A quick look by hand, from tools/: python3 -m kit.cluster hostname
    problem = why_no_hosts()
    if problem:
        sys.exit(f"kit.cluster: {problem}")
    with Cluster(3, 2) as cluster:
        started = time.monotonic()
        result = cluster.run(6, sys.argv[1:], os.getcwd(), timeout=MPIRUN_TIMEOUT)
        sys.stdout.write(result.text)
        sys.stderr.write(result.stderr.decode())
        print(f"status {result.status} after {time.monotonic() - started:.1f} s")
