#!/usr/bin/env python3
"""Files per second of a batch of small files pushed between two network namespaces over
veth: one ferlox-cli send of all files to ferlox-cli receive (sealed chunks), and the same
files as plain HTTP PUTs by one curl to nginx over one kept-alive connection. Prints for both:
files/s, wall seconds, user+sys CPU seconds of sender and receiver, then the ratio
Ferlox/nginx per round and of the medians.

It prints figures and never fails on them; both ends share the machine's cores, so compare
the two rows of one run, never against an absolute number.

With --folder COUNTxSIZE, the files lie in a tree (COUNT/100 folders of 100 files, two
levels deep) and ferlox-cli sends them twice per round: as the one folder ("folder", which
arrives as a folder) and as the same files listed one by one ("flat"); the ratio
folder/flat per round and of the medians follows.

With --delay-ms, both programs are reached through bench/delay_proxy.py on the receiving
side, which holds every byte that long in each direction: a local network's latency, which
the veth link lacks. The relay's own CPU then counts against both.
"""

import argparse
import os
import shutil
import signal
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import netns  # noqa: E402
from transfer_bench import MIB, NGINX_CONFIG, NGINX_PORT, Measured, wait_for  # noqa: E402

KIB = 1024

# (count, size) of the batches measured unless --batch says otherwise.
DEFAULT_BATCHES = [(300, 100 * KIB), (100, 2 * MIB)]

FERLOX_PORT = 40446
# Where clients connect: the servers' own ports, or the delaying relays' (--delay-ms).
PORTS = {"ferlox": FERLOX_PORT, "nginx": NGINX_PORT}
RELAY_PORTS = {"ferlox": 41446, "nginx": 8081}


def parse_batch(text):
    """COUNTxSIZE with SIZE in bytes or with a K or M suffix (KiB, MiB): 300x100K."""
    count, size = text.lower().split("x")
    factor = {"k": KIB, "m": MIB}.get(size[-1], 1)
    return int(count), int(size.rstrip("km")) * factor


def size_text(size):
    return f"{size // MIB} MiB" if size % MIB == 0 else f"{size // KIB} KiB"


def make_files(folder, count, size):
    os.makedirs(folder)
    paths = []
    for n in range(count):
        path = os.path.join(folder, f"file-{n:04d}.bin")
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        paths.append(path)
    return paths


def all_stored(folder, paths, size):
    """Whether every file stands in folder under its own name with its full length."""
    for path in paths:
        stored = os.path.join(folder, os.path.basename(path))
        if not os.path.isfile(stored) or os.path.getsize(stored) != size:
            return False
    return True


def ferlox_round(link, cli, paths, size, tree=None):
    """tree: the folder holding the files, sent as one folder (default: the files listed)."""
    sender, receiver = link.hosts
    folder = tempfile.mkdtemp(dir=receiver.home, prefix="inbox-")
    # Without --json: one JSON line of every task at each change would make the receiver's
    # printing grow with the batch, which nginx (access log off) has no counterpart for.
    said = os.path.join(folder, "..", os.path.basename(folder) + ".stdout")
    with open(said, "wb") as stdout:
        server = Measured(receiver, [cli, "receive", "--dir", folder, "--no-discovery"], stdout=stdout)
    wait_for(lambda: b"Receiving on port" in open(said, "rb").read(), "ferlox receiver start")
    client = Measured(sender, [cli, "send", receiver.address, *([tree] if tree else paths), "--retries", "0",
                               "--port", str(PORTS["ferlox"])])
    code = client.wait()
    if tree:
        arrived = [os.path.join(folder, os.path.basename(tree), os.path.relpath(p, tree)) for p in paths]
        ok = code == 0 and all(os.path.isfile(p) and os.path.getsize(p) == size for p in arrived)
    else:
        ok = code == 0 and all_stored(folder, paths, size)
    server.signal_program(signal.SIGTERM)
    server.wait()
    if not ok:
        print(f"ferlox-cli send exited with {code}:", client.stderr_text()[-2000:], file=sys.stderr)
    return client, server, ok, folder


def nginx_round(link, paths, size):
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
    # One curl with every file and its URL in a config file: curl keeps one connection
    # alive for all of them.
    listing = os.path.join(root, "curl.conf")
    nginx_port = PORTS["nginx"]
    with open(listing, "w") as f:
        for path in paths:
            name = os.path.basename(path)
            f.write(f'upload-file = "{path}"\nurl = "http://{receiver.address}:{nginx_port}/upload/{name}"\n'
                    'output = "/dev/null"\n')
    client = Measured(sender, ["curl", "-sS", "-f", "-K", listing])
    code = client.wait()
    stored = os.path.join(root, "www", "upload")
    ok = code == 0 and all_stored(stored, paths, size)
    server.signal_program(signal.SIGQUIT)
    server.wait()
    if not ok:
        print(client.stderr_text()[-2000:], open(os.path.join(root, "error.log")).read()[-2000:], file=sys.stderr)
    return client, server, ok, root


def row(name, count, client, server, ok):
    rate = count / client.wall
    print(f"{name:<8} {rate:9.1f} {client.wall:8.2f} {client.cpu:10.2f} {server.cpu:10.2f} "
          f"{client.rss_mib:9.1f} {server.rss_mib:9.1f}  {'ok' if ok else 'FAILED'}")
    return rate


def measure_batch(link, clis, count, size, rounds):
    """clis: row name -> ferlox-cli path; every round runs each of them and nginx."""
    sender = link.hosts[0]
    paths = make_files(sender.path(f"batch-{count}x{size}"), count, size)
    print(f"\n{count} files of {size_text(size)}, {rounds} round(s); CPU in seconds (user+sys), RSS in MiB")
    print(f"{'':<8} {'files/s':>9} {'wall s':>8} {'send CPU':>10} {'recv CPU':>10} {'send RSS':>9} {'recv RSS':>9}")
    previous = [None]

    def run(name):
        # What the round before stored is deleted first, so every round writes into memory
        # the system has just freed, and nothing is left to write back during the round.
        if previous[0]:
            shutil.rmtree(previous[0], ignore_errors=True)
        os.sync()
        client, server, ok, stored = nginx_round(link, paths, size) if name == "nginx" \
            else ferlox_round(link, clis[name], paths, size)
        previous[0] = stored
        return client, server, ok

    names = [*clis, "nginx"]
    for name in names:  # unmeasured warm-up of each
        run(name)
    rates = {name: [] for name in names}
    for n in range(rounds):
        # The programs take turns going first.
        for name in names[n % len(names):] + names[:n % len(names)]:
            rates[name].append(row(name, count, *run(name)))
    if previous[0]:
        shutil.rmtree(previous[0], ignore_errors=True)
    shutil.rmtree(os.path.dirname(paths[0]), ignore_errors=True)
    nginx = statistics.median(rates["nginx"])
    for name in clis:
        ratios = [mine / theirs for mine, theirs in zip(rates[name], rates["nginx"])]
        print(f"ratio {name}/nginx (files/s) per round: " + ", ".join(f"{r:.2f}" for r in ratios))
        median = statistics.median(rates[name])
        print(f"median files/s: {name} {median:.1f}, nginx {nginx:.1f}; ratio of medians {median / nginx:.2f}")


def make_tree(root, count, size):
    """count files of size in root: count/100 folders of 100 files, two levels deep."""
    paths = []
    for n in range(count):
        path = os.path.join(root, f"part {n // 1000:02d}", f"day {n // 100 % 10:02d}", f"file-{n:05d}.bin")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        paths.append(path)
    return paths


def measure_folder(link, cli, count, size, rounds):
    """The same files sent as one folder and as a flat list, in turns; and, as the base of
    the memory figures, one file of them sent alone by the same programs."""
    root = link.hosts[0].path(f"tree-{count}x{size}")
    paths = make_tree(root, count, size)
    print(f"\n{count} files of {size_text(size)} as a folder and as a flat list, {rounds} round(s); "
          "CPU in seconds (user+sys), RSS in MiB (peak)")
    print(f"{'':<8} {'files/s':>9} {'wall s':>8} {'send CPU':>10} {'recv CPU':>10} {'send RSS':>9} {'recv RSS':>9}")
    cases = {"folder": (paths, {"tree": root}), "flat": (paths, {}), "one": (paths[:1], {})}
    rates = {name: [] for name in cases}
    peaks = {name: [] for name in cases}
    names = list(cases)
    for n in range(rounds + 1):  # the first round warms up, unmeasured
        for name in names[n % len(names):] + names[:n % len(names)]:
            os.sync()
            files, options = cases[name]
            client, server, ok, stored = ferlox_round(link, cli, files, size, **options)
            shutil.rmtree(stored, ignore_errors=True)
            if n > 0:
                rates[name].append(row(name, len(files), client, server, ok))
                peaks[name].append((client.rss_mib, server.rss_mib))
    shutil.rmtree(root, ignore_errors=True)
    ratios = [a / b for a, b in zip(rates["folder"], rates["flat"])]
    print("ratio folder/flat (files/s) per round: " + ", ".join(f"{r:.2f}" for r in ratios))
    folder, flat = statistics.median(rates["folder"]), statistics.median(rates["flat"])
    print(f"median files/s: folder {folder:.1f}, flat {flat:.1f}; ratio of medians {folder / flat:.2f}")
    # Extra memory: a send's peak over the peak of the same programs moving one file.
    base_send = statistics.median(p[0] for p in peaks["one"])
    base_recv = statistics.median(p[1] for p in peaks["one"])
    for name in ("folder", "flat"):
        send = statistics.median(p[0] for p in peaks[name])
        recv = statistics.median(p[1] for p in peaks[name])
        print(f"extra RSS of {name} over one file (MiB, medians): send {send - base_send:.1f}, "
              f"receive {recv - base_recv:.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--other", help="a second ferlox-cli (another build) measured in the same rounds")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--batch", action="append", type=parse_batch,
                        help="COUNTxSIZE, e.g. 300x100K or 100x2M (repeatable; default both of these)")
    parser.add_argument("--folder", action="append", type=parse_batch,
                        help="COUNTxSIZE sent as one folder and as a flat list, e.g. 2000x100K (repeatable; "
                             "with it, the batches run only when --batch names them)")
    parser.add_argument("--delay-ms", type=float, default=0,
                        help="latency added in each direction by a relay (default none)")
    args = parser.parse_args()
    netns.require_support()
    clis = {"ferlox": os.path.abspath(args.cli)}
    if args.other:
        clis["other"] = os.path.abspath(args.other)
    with netns.Link(["10.77.10.2/24", "10.77.10.3/24"]) as link:
        if args.delay_ms > 0:
            relay = os.path.join(os.path.dirname(os.path.abspath(__file__)), "delay_proxy.py")
            for name, target in PORTS.items():
                link.hosts[1].start([sys.executable, relay, str(args.delay_ms), str(RELAY_PORTS[name]), str(target)],
                                    label=f"relay-{name}")
            PORTS.update(RELAY_PORTS)
            print(f"{args.delay_ms:g} ms added in each direction by a relay")
        for count, size in args.folder or []:
            measure_folder(link, clis["ferlox"], count, size, args.rounds)
        for count, size in args.batch or ([] if args.folder else DEFAULT_BATCHES):
            measure_batch(link, clis, count, size, args.rounds)


if __name__ == "__main__":
    main()
