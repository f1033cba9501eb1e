"""Hosts on one Ethernet link, each in a network namespace of its own, for end-to-end tests.

    with netns.Link(["10.77.0.2/24", "10.77.0.3/24"]) as link:
        a, b = link.hosts
        run = a.start([cli, "devices", "--json"])      # a Process reading stdout line by line
        ...

Every host namespace has one interface "eth0" joined to a bridge that lives in a namespace of
its own, so two or three hosts (or more) share one link exactly like machines on a switch.
With default_route=True each host gets "default dev eth0", which sending to 255.255.255.255
needs. Every host has its own HOME and XDG folders, so programs keep separate settings.

Names are unique per run ("fxe2e-<pid>-<random>-..."), so parallel runs never meet. Leaving
the block (also by an exception, SIGTERM, SIGINT or the deadline) stops the processes
started in the hosts and deletes the namespaces and the hosts' folders; what a run that was
killed outright left behind is deleted by the next run.
"""

import hashlib
import json
import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

SKIP = 77  # exit code CTest treats as "skipped" (SKIP_RETURN_CODE)
PREFIX = "fxe2e-"


class Failure(Exception):
    """A property an end-to-end run checks did not hold."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def json_list(text, key):
    """The list under key of a JSON object printed as one line, or None for any other line."""
    try:
        value = json.loads(text)
    except json.JSONDecodeError:
        return None
    return value.get(key) if isinstance(value, dict) else None


def tasks_of(text):
    """The task list of a JSON snapshot line of ferlox-cli, or None for any other line."""
    return json_list(text, "tasks")


def sha256_of(path):
    """The SHA-256 of a file's content, as hex text."""
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            digest.update(block)
    return digest.hexdigest()


def random_file(path, size):
    """Writes size random bytes to path (creating its folder) and gives back the path."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            piece = min(left, 8 << 20)
            f.write(os.urandom(piece))
            left -= piece
    return path


def same_content(a, b):
    """Whether two files hold the same bytes."""
    return sha256_of(a) == sha256_of(b)


def scene_texts(probe):
    """The texts a window's scene probe last wrote to its folder (none before the first)."""
    try:
        with open(os.path.join(probe, "scene.txt"), encoding="utf-8") as f:
            return f.read().splitlines()
    except OSError:
        return []


def private_env(root):
    """The environment of a program run outside the namespaces with a HOME of its own (root)."""
    return dict(os.environ, HOME=root, XDG_DATA_HOME=os.path.join(root, "data"),
                XDG_CONFIG_HOME=os.path.join(root, "config"), TMPDIR=root)


def last_tasks(process):
    """The task list of the last JSON snapshot a ferlox-cli process printed, or None."""
    for _, text in reversed(process.lines()):
        tasks = tasks_of(text)
        if tasks:
            return tasks
    return None


def wait_exit(process, timeout):
    """The exit code of a process that must end within timeout seconds."""
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"{' '.join(process.argv[1:3])} on {process.host.address} did not end within {timeout:.0f} s")


def list_offers(host, cli, publisher, unreachable_is_empty=False):
    """The offers `ferlox-cli offers` on host lists from publisher."""
    result = host.run([cli, "offers", publisher.address, "--json"], timeout=30)
    # offers fails (1) on a host that refuses the connection: a `send` that shows its offer
    # queued just before its receiver listens, or one that has ended.
    if unreachable_is_empty and result.returncode == 1 and b"Cannot reach the receiver" in result.stderr:
        return []
    check(result.returncode == 0, f"offers exited with {result.returncode}: {result.stderr.decode()}")
    lines = [line for line in result.stdout.decode().splitlines() if line.strip()]
    check(len(lines) == 1, f"offers printed {lines}")
    return json.loads(lines[0])["offers"]


def start_receiver(host, cli, folder, label):
    """`ferlox-cli receive` into folder on host, once it says that it listens."""
    process = host.start([cli, "receive", "--dir", folder, "--json"], label)
    deadline = time.monotonic() + 15
    while "Receiving on port" not in process.stderr_text():
        check(process.popen.poll() is None, f"receiver exited: {process.stderr_text()}")
        check(time.monotonic() < deadline, "receiver did not start")
        time.sleep(0.05)
    return process


class Unavailable(Exception):
    """Network namespaces cannot be used here (not root, no iproute2, no permission)."""


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True)


def require_support():
    """Raises Unavailable unless this process can create network namespaces."""
    if os.geteuid() != 0:
        raise Unavailable("network namespaces need root")
    if shutil.which("ip") is None:
        raise Unavailable("the ip command (iproute2) is missing")
    name = f"{PREFIX}{os.getpid()}-check"
    result = _ip("netns", "add", name, check=False)
    if result.returncode != 0:
        raise Unavailable(f"cannot create a network namespace: {result.stderr.strip()}")
    _ip("netns", "del", name, check=False)


def preflight(*checks):
    """Runs the checks that need no network, then require_support(). Gives back the exit code
    to end with, its reason printed: 1 for a check that failed, SKIP where network namespaces
    cannot be used here; None when the test can go on."""
    try:
        for run_check in checks:
            run_check()
        require_support()
    except Unavailable as e:
        print(f"SKIP: {e}")
        return SKIP
    except Failure as e:
        print(f"FAIL: {e}")
        return 1
    return None


def exit_with(main):
    """Exits with main()'s code; an exception nobody expected prints its trace and fails."""
    try:
        code = main()
    except Exception:
        traceback.print_exc()
        code = 1
    sys.exit(code)


def install_deadline(seconds):
    """Raises TimeoutError in the main thread after the given seconds, and turns SIGTERM,
    SIGINT and SIGHUP into SystemExit, so that cleanup runs before a harness kills us."""

    def on_alarm(signum, frame):
        raise TimeoutError(f"end-to-end test took longer than {seconds} s")

    def on_stop(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGALRM, on_alarm)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, on_stop)
    signal.alarm(int(seconds))


def _is_dead_run(name):
    """True for a name PREFIX + "<pid>-..." whose process no longer exists."""
    pid = name[len(PREFIX):].split("-")[0] if name.startswith(PREFIX) else ""
    if not pid.isdigit():
        return False
    try:
        os.kill(int(pid), 0)
    except ProcessLookupError:
        return True
    except PermissionError:
        pass
    return False


def remove_stale_runs():
    """Deletes the namespaces and folders of earlier runs whose process no longer exists."""
    listing = _ip("netns", "list", check=False).stdout
    for line in listing.splitlines():
        fields = line.split()
        if fields and _is_dead_run(fields[0]):
            _delete_namespace(fields[0])
    temp = tempfile.gettempdir()
    for name in os.listdir(temp):
        if _is_dead_run(name):
            shutil.rmtree(os.path.join(temp, name), ignore_errors=True)


def _delete_namespace(name):
    pids = _ip("netns", "pids", name, check=False).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass
    _ip("netns", "del", name, check=False)


class Process:
    """A program running in a host. Its standard output is read line by line as it comes,
    each line with the monotonic time it arrived; standard error goes to a file."""

    def __init__(self, host, argv, stderr_path):
        self.host = host
        self.argv = argv
        self.stderr_path = stderr_path
        self._stderr = open(stderr_path, "wb")
        self.started = time.monotonic()
        self.popen = subprocess.Popen(
            ["ip", "netns", "exec", host.namespace, *argv],
            env=host.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=self._stderr)
        self._lines = []
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.popen.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self._cond:
                self._lines.append((time.monotonic(), line))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def lines(self):
        """(arrival time, text) of every line so far."""
        with self._cond:
            return list(self._lines)

    def wait_for_line(self, predicate, timeout, after=0):
        """The first line from index `after` on for which predicate(text) holds, as (index,
        arrival time, text); None when none arrived within timeout seconds."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for index in range(after, len(self._lines)):
                    arrived, text = self._lines[index]
                    if predicate(text):
                        return index, arrived, text
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.popen.poll() is not None and not self._reader.is_alive()):
                    return None
                self._cond.wait(min(remaining, 0.2))

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Sends sig and waits; kills after timeout. Returns the exit code."""
        if self.popen.poll() is None:
            self.popen.send_signal(sig)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        self._reader.join(5)
        self._stderr.close()
        return self.popen.returncode

    def wait(self, timeout):
        try:
            return self.popen.wait(timeout)
        finally:
            self._reader.join(5)

    def stderr_text(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""


class Host:
    def __init__(self, link, index, cidr):
        self.link = link
        self.index = index
        self.namespace = f"{link.prefix}h{index}"
        self.cidr = cidr
        self.address = cidr.split("/")[0]
        self.home = os.path.join(link.workdir, f"h{index}")
        self.processes = []

    def env(self):
        env = dict(os.environ)
        for key, sub in (("HOME", ""), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")):
            env[key] = os.path.join(self.home, sub) if sub else self.home
        env["QT_QPA_PLATFORM"] = "offscreen"
        return env

    def path(self, *parts):
        """A path under this host's HOME."""
        return os.path.join(self.home, *parts)

    def ip(self, *args):
        return _ip("-n", self.namespace, *args)

    def add_route(self, destination):
        """A route to destination (for example "10.77.1.0/24" or "default") over eth0."""
        self.ip("route", "add", destination, "dev", "eth0")

    def start(self, argv, label=None):
        label = label or f"p{len(self.processes)}"
        process = Process(self, argv, os.path.join(self.link.workdir, f"h{self.index}-{label}.stderr"))
        self.processes.append(process)
        return process

    def run(self, argv, timeout=30):
        return subprocess.run(["ip", "netns", "exec", self.namespace, *argv], env=self.env(),
                              capture_output=True, timeout=timeout)

    def udp_datagrams_sent(self):
        """UDP datagrams this host's network stack has sent so far (OutDatagrams)."""
        snmp = self.run(["cat", "/proc/net/snmp"]).stdout.decode().splitlines()
        names, values = [line.split() for line in snmp if line.startswith("Udp:")][:2]
        return int(values[names.index("OutDatagrams")])


class Link:
    """Hosts with the given addresses (CIDR texts) on one bridged link."""

    def __init__(self, addresses, default_route=True, keep_workdir=False):
        self.prefix = f"{PREFIX}{os.getpid()}-{secrets.token_hex(3)}-"
        self.bridge_namespace = f"{self.prefix}br"
        self.addresses = addresses
        self.default_route = default_route
        self.keep_workdir = keep_workdir
        self.workdir = None
        self.hosts = []
        self._namespaces = []

    def __enter__(self):
        remove_stale_runs()
        self.workdir = tempfile.mkdtemp(prefix=self.prefix)
        try:
            self._create()
        except BaseException:
            self._destroy()
            raise
        return self

    def __exit__(self, *exc):
        self._destroy()
        return False

    def _add_namespace(self, name):
        _ip("netns", "add", name)
        self._namespaces.append(name)
        _ip("-n", name, "link", "set", "lo", "up")

    def _create(self):
        self._add_namespace(self.bridge_namespace)
        _ip("-n", self.bridge_namespace, "link", "add", "br0", "type", "bridge")
        _ip("-n", self.bridge_namespace, "link", "set", "br0", "up")
        for index, cidr in enumerate(self.addresses):
            host = Host(self, index, cidr)
            for sub in ("data", "config", "cache", "tmp", "runtime"):
                os.makedirs(host.path(sub), exist_ok=True)
            os.chmod(host.path("runtime"), 0o700)
            self._add_namespace(host.namespace)
            port = f"p{index}"
            _ip("-n", self.bridge_namespace, "link", "add", port, "type", "veth",
                "peer", "name", "eth0", "netns", host.namespace)
            _ip("-n", self.bridge_namespace, "link", "set", port, "master", "br0")
            _ip("-n", self.bridge_namespace, "link", "set", port, "up")
            host.ip("addr", "add", cidr, "dev", "eth0")
            host.ip("link", "set", "eth0", "up")
            if self.default_route:
                host.add_route("default")
            self.hosts.append(host)

    def print_processes(self, stdout_lines=20):
        """Prints the last output of every process started on the link, for a failed check."""
        for host in self.hosts:
            for process in host.processes:
                print(f"--- {host.address} {' '.join(process.argv[1:])} stdout:")
                print("\n".join(text for _, text in process.lines()[-stdout_lines:]))
                print(f"--- stderr:\n{process.stderr_text()[-3000:]}")

    def run_scenario(self, name, scenario, stdout_lines=20):
        """Runs one scenario of a test: prints "ok NAME (time)" and stops what it left
        running, or prints "FAIL NAME: why" with the output of every process. Returns whether
        it passed."""
        started = time.monotonic()
        try:
            scenario()
        except (Failure, TimeoutError) as e:
            print(f"FAIL {name}: {e}")
            self.print_processes(stdout_lines)
            return False
        print(f"ok {name} ({time.monotonic() - started:.1f} s)")
        for host in self.hosts:
            for process in host.processes:
                process.stop(signal.SIGKILL, timeout=5)
            host.processes.clear()
        return True

    def _destroy(self):
        for host in self.hosts:
            for process in host.processes:
                try:
                    process.stop(signal.SIGKILL, timeout=5)
                except Exception:
                    pass
        for name in reversed(self._namespaces):
            _delete_namespace(name)
        self._namespaces.clear()
        if self.workdir and not self.keep_workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)
