#!/usr/bin/env python3
"""Throughput of a push between two network namespaces over veth: ferlox-cli send to
ferlox-cli receive (sealed chunks), and the same file as a plain HTTP PUT with curl to nginx,
which stores the body on disk. Prints for both: MB/s, wall seconds, user+sys CPU seconds and
peak RSS of sender and receiver, then the ratio Ferlox/nginx.

It prints figures and never fails on them; both ends share the machine's cores, so compare
the two rows of one run, never against an absolute number.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import netns  # noqa: E402

MIB = 1024 * 1024
NGINX_PORT = 8080

# A one-worker nginx for the reference figures; {locations} holds the server's locations
# (format fields {root} and {port} are filled by the caller).
NGINX_TEMPLATE = """
daemon off;
master_process off;
worker_processes 1;
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
    client_body_temp_path {root}/body;
    client_max_body_size 0;
    server {{
        listen {port};
{locations}
    }}
}}
"""
# nginx storing what curl PUTs below /upload/.
NGINX_CONFIG = NGINX_TEMPLATE.replace("{locations}", """        location /upload/ {{
            root {root}/www;
            dav_methods PUT;
            create_full_put_path on;
        }}""")


class Measured:
    """A program in a host's namespace whose CPU time comes from wait4 and whose peak RSS
    comes from GNU time. (A process started from this script inherits the script's peak RSS
    through fork and exec, so wait4's figure is never below the script's own size.)"""

    def __init__(self, host, argv, stdout=subprocess.DEVNULL, stderr_path=None):
        self.stderr_path = stderr_path or os.path.join(host.link.workdir, f"{os.path.basename(argv[0])}.{time.monotonic_ns()}.stderr")
        self._stderr = open(self.stderr_path, "wb")
        self._rss_path = self.stderr_path + ".rss"
        # ip netns exec runs GNU time in its own process, so wait4 measures it and the
        # program; time starts the program from its own small process and writes its peak RSS.
        self.popen = subprocess.Popen(["ip", "netns", "exec", host.namespace, "/usr/bin/time", "-f", "%M",
                                       "-o", self._rss_path, *argv], env=host.env(),
                                      stdin=subprocess.DEVNULL, stdout=stdout, stderr=self._stderr)
        self.started = time.monotonic()
        self.wall = None
        self.cpu = None
        self.rss_mib = None
        self.code = None
        host.processes.append(self)

    def signal_program(self, sig):
        """Sends sig to the program (GNU time's child), so that time still reports."""
        pid = self.popen.pid
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                children = [int(child) for child in f.read().split()]
        except OSError:
            children = []
        for child in children or [pid]:
            try:
                os.kill(child, sig)
            except ProcessLookupError:
                pass

    def stderr_text(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait(self):
        _, status, usage = os.wait4(self.popen.pid, 0)
        self.popen.returncode = os.waitstatus_to_exitcode(status)
        self.wall = time.monotonic() - self.started
        self.cpu = usage.ru_utime + usage.ru_stime
        with open(self._rss_path) as f:
            self.rss_mib = int(f.read().split()[-1]) / 1024
        self.code = self.popen.returncode
        self._stderr.close()
        return self.code

    def stop(self, sig=signal.SIGTERM, timeout=10):
        # The namespace helper calls this on clean-up; measurement uses wait().
        if self.code is None and self.popen.poll() is None:
            self.signal_program(sig)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        return self.popen.returncode


def wait_for(predicate, what, timeout=15):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} did not happen within {timeout} s")
        time.sleep(0.05)


def make_file(path, size):
    with open(path, "wb") as f:
        for _ in range(size // (8 * MIB)):
            f.write(os.urandom(8 * MIB))
        f.write(os.urandom(size % (8 * MIB)))


def ferlox_round(link, cli, source, size):
    sender, receiver = link.hosts
    folder = tempfile.mkdtemp(dir=receiver.home, prefix="inbox-")
    server = Measured(receiver, [cli, "receive", "--dir", folder, "--json"])
    wait_for(lambda: "Receiving on port" in server.stderr_text(), "ferlox receiver start")
    client = Measured(sender, [cli, "send", receiver.address, source, "--retries", "0"])
    code = client.wait()
    received = os.path.join(folder, os.path.basename(source))
    ok = code == 0 and os.path.exists(received) and os.path.getsize(received) == size
    server.signal_program(signal.SIGTERM)
    server.wait()
    if not ok:
        print(client.stderr_text()[-2000:], file=sys.stderr)
    return client, server, ok, received


def nginx_round(link, source, size):
    sender, receiver = link.hosts
    root = tempfile.mkdtemp(dir=receiver.home, prefix="nginx-")
    for sub in ("www", "body"):
        os.makedirs(os.path.join(root, sub))
    config = os.path.join(root, "nginx.conf")
    with open(config, "w") as f:
        f.write(NGINX_CONFIG.format(root=root, port=NGINX_PORT))
    server = Measured(receiver, ["nginx", "-p", root, "-e", os.path.join(root, "error.log"), "-c", config])
    probe = f"import socket; socket.create_connection(('127.0.0.1', {NGINX_PORT}), 1)"
    wait_for(lambda: receiver.run([sys.executable, "-c", probe]).returncode == 0, "nginx start")
    url = f"http://{receiver.address}:{NGINX_PORT}/upload/{os.path.basename(source)}"
    client = Measured(sender, ["curl", "-sS", "-f", "-o", "/dev/null", "-T", source, url])
    code = client.wait()
    stored = os.path.join(root, "www", "upload", os.path.basename(source))
    ok = code == 0 and os.path.exists(stored) and os.path.getsize(stored) == size
    server.signal_program(signal.SIGQUIT)
    server.wait()
    if not ok:
        print(client.stderr_text()[-2000:], open(os.path.join(root, "error.log")).read()[-2000:], file=sys.stderr)
    return client, server, ok, stored


def row(name, size, client, server, ok):
    rate = size / client.wall / 1e6
    print(f"{name:<8} {rate:9.1f} {client.wall:8.2f} {client.cpu:10.2f} {server.cpu:10.2f} "
          f"{client.rss_mib:9.1f} {server.rss_mib:9.1f}  {'ok' if ok else 'FAILED'}")
    return rate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--mib", type=int, default=1024, help="file size in MiB (default 1024)")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    netns.require_support()
    size = args.mib * MIB
    with netns.Link(["10.77.9.2/24", "10.77.9.3/24"]) as link:
        source = link.hosts[0].path("payload.bin")
        make_file(source, size)
        print(f"{args.mib} MiB random file, {args.rounds} round(s); CPU in seconds (user+sys), RSS in MiB")
        print(f"{'':<8} {'MB/s':>9} {'wall s':>8} {'send CPU':>10} {'recv CPU':>10} {'send RSS':>9} {'recv RSS':>9}")
        ratios = []
        medians = {"ferlox": [], "nginx": []}
        cli = os.path.abspath(args.cli)
        previous = [None]

        def measure(name):
            # The file the round before stored is deleted just before this round, so every
            # round writes into memory the system has just freed. Memory left free for a few
            # seconds can be taken back by a virtual machine's host, and writing into it then
            # costs several times more, which would favour whichever program runs after a
            # short pause. No dirty pages are left to write back during the round.
            if previous[0] and os.path.exists(previous[0]):
                os.remove(previous[0])
            os.sync()
            client, server, ok, stored = ferlox_round(link, cli, source, size) if name == "ferlox" \
                else nginx_round(link, source, size)
            previous[0] = stored
            return client, server, ok

        # An unmeasured round of each leaves a received file behind for the first measured one.
        measure("ferlox")
        measure("nginx")
        for n in range(args.rounds):
            # The two programs take turns going first.
            rates = {}
            for name in (("ferlox", "nginx") if n % 2 == 0 else ("nginx", "ferlox")):
                rates[name] = row(name, size, *measure(name))
            ratios.append(rates["ferlox"] / rates["nginx"])
            medians["ferlox"].append(rates["ferlox"])
            medians["nginx"].append(rates["nginx"])
        print("ratio Ferlox/nginx (throughput) per round: " + ", ".join(f"{r:.2f}" for r in ratios))
        if args.rounds > 1:
            # Both programs' rates vary from round to round on a shared machine; the medians
            # are the steadier comparison.
            ferlox, nginx = statistics.median(medians["ferlox"]), statistics.median(medians["nginx"])
            print(f"median MB/s: ferlox {ferlox:.1f}, nginx {nginx:.1f}; ratio of medians {ferlox / nginx:.2f}")


if __name__ == "__main__":
    main()
