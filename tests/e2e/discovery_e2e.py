#!/usr/bin/env python3
"""Discovery end to end: ferlox-cli processes in network namespaces find each other.

1. Two hosts on one link run `ferlox-cli devices --json`: each lists the other (how soon
   after its start is printed: the first announcement goes out at once), and once they know each other neither sends more than a handful of datagrams a second.
   A third host, a peer written here from the announcement format alone, announces itself
   three times in a row: it is listed, answered once, and remembered.
2. Two hosts on different subnets of one link (no default route, so no broadcast reaches
   the other): `ferlox-cli probe` shows the hand-added entry and then the heard device (how
   soon after the probe is printed: the probed device answers the probe itself).

Times are printed as figures, never asserted: the bound below only ends a run that waits in vain.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or no network namespaces).
"""

import argparse
import hashlib
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402

DISCOVERY_PORT = 40445
ANNOUNCEMENT_KEYS = ["app", "version", "deviceId", "name", "platform", "port", "fingerprint", "publicKey"]
# Each device sends per 3-second cycle a few datagrams (limited and directed broadcast, one
# per known host) and answers a known sender at most once per cycle; an answer storm would
# be thousands a second.
MAX_DATAGRAMS_PER_SECOND = 5
# How long a test waits for a device to be listed before it fails; typically well under 4 s.
SEEN_WITHIN_SECONDS = 15
PEER_NAME = "Independent Peer"


Failure = netns.Failure
check = netns.check


def parse_list(text):
    return netns.json_list(text, "devices")


def heard_at(host):
    """Predicate: a published list holds a device heard (not added by hand) at host."""
    def predicate(text):
        devices = parse_list(text) or []
        return any(d["host"] == host and not d["deviceId"].startswith("manual-") for d in devices)
    return predicate


def device_at(text, host):
    for device in parse_list(text) or []:
        if device["host"] == host:
            return device
    return None


def fingerprint(device_id, name):
    digest = hashlib.sha256(f"{device_id}:{name}".encode()).hexdigest().upper()[:32]
    return "-".join(digest[i:i + 8] for i in range(0, 32, 8))


def known_hosts(host):
    path = host.path("data", "ferlox", "known_devices.json")
    with open(path, encoding="utf-8") as f:
        return [(record["host"], record["name"]) for record in json.load(f)]


def cli_checks(cli):
    """What needs no network: help texts and the address check of probe."""
    with tempfile.TemporaryDirectory() as home:
        env = netns.private_env(home)
        for command in ("devices", "probe"):
            result = subprocess.run([cli, command, "--help"], env=env, capture_output=True, timeout=30)
            check(result.returncode == 0, f"{command} --help exited with {result.returncode}")
            check(result.stdout.decode().startswith(f"Usage: ferlox-cli {command}"),
                  f"{command} --help printed {result.stdout!r}")
        result = subprocess.run([cli, "probe", "printer.local", "--json"], env=env, capture_output=True, timeout=30)
        check(result.returncode == 2, f"probe of a host name exited with {result.returncode}")
        err = result.stderr.decode()
        check(err.splitlines()[0] == 'probe: bad ADDRESS "printer.local": an IPv4 address such as 192.168.1.20 is needed'
              and "\nUsage: ferlox-cli probe ADDRESS" in err, f"probe of a host name printed {err!r}")
        check(result.stdout == b"", f"probe of a host name printed {result.stdout!r} on stdout")
        result = subprocess.run([cli, "devices", "--seconds", "soon"], env=env, capture_output=True, timeout=30)
        check(result.returncode == 2, f"devices --seconds soon exited with {result.returncode}")


def run_peer(bind, target, count, listen):
    """Runs inside a namespace: announces a made-up device `count` times in a row from
    bind:40445 to target:40445, then prints what arrived at bind:40445 within `listen` s."""
    device_id = str(uuid.uuid4())
    announcement = json.dumps({"app": "ferlox", "version": 1, "deviceId": device_id, "name": PEER_NAME,
                               "platform": "android", "port": 40446}, separators=(",", ":")).encode()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # Bound to its unicast address: only datagrams sent to this host directly arrive.
        sock.bind((bind, DISCOVERY_PORT))
        for _ in range(count):
            sock.sendto(announcement, (target, DISCOVERY_PORT))
        received = []
        deadline = time.monotonic() + listen
        while (remaining := deadline - time.monotonic()) > 0:
            sock.settimeout(remaining)
            try:
                data, sender = sock.recvfrom(65535)
            except socket.timeout:
                break
            received.append({"from": sender[0], "bytes": data.hex()})
    print(json.dumps({"deviceId": device_id, "received": received}))


def same_link(link, cli):
    a, b, peer = link.hosts
    run_a = a.start([cli, "devices", "--json", "--seconds", "0"], "devices")
    run_b = b.start([cli, "devices", "--json", "--seconds", "0"], "devices")

    # Each lists the other.
    for run, other in ((run_a, b), (run_b, a)):
        found = run.wait_for_line(heard_at(other.address), SEEN_WITHIN_SECONDS)
        check(found is not None, f"{run.host.address} did not list {other.address} within {SEEN_WITHIN_SECONDS} s")
        _, arrived, text = found
        print(f"figure: {run.host.address} listed {other.address} {arrived - run.started:.2f} s after its start")
        device = device_at(text, other.address)
        check(device["platform"] == "linux" and device["port"] == 40446 and device["name"].startswith("Ferlox Linux"),
              f"{run.host.address} listed {device}")
    a_seen_by_b = device_at(run_b.wait_for_line(heard_at(a.address), 1)[2], a.address)

    # No answer storm once both know each other.
    window = 6.0
    before = {h.address: h.udp_datagrams_sent() for h in (a, b)}
    time.sleep(window)
    for h in (a, b):
        sent = h.udp_datagrams_sent() - before[h.address]
        print(f"{h.address} sent {sent} datagrams in {window:.0f} s")
        check(sent <= MAX_DATAGRAMS_PER_SECOND * window, f"{h.address} sent {sent} datagrams in {window} s")

    # An independent peer that follows the announcement format is answered once...
    mark = len(run_a.lines())
    result = peer.run([sys.executable, os.path.abspath(__file__), "--peer", "--bind", peer.address,
                       "--target", a.address, "--count", "3", "--listen", "1.0"])
    check(result.returncode == 0, f"peer failed: {result.stderr.decode()}")
    report = json.loads(result.stdout)
    received = report["received"]
    print(f"peer received {len(received)} datagrams from {a.address}")
    # One answer to three announcements; one more may be the next 3-second cycle.
    check(1 <= len(received) <= 2, f"peer got {len(received)} datagrams for 3 announcements")
    raw = bytes.fromhex(received[0]["bytes"])
    check(received[0]["from"] == a.address, f"answer came from {received[0]['from']}")
    answer = json.loads(raw)
    check(list(answer) == ANNOUNCEMENT_KEYS, f"answer members {list(answer)}")
    check(json.dumps(answer, separators=(",", ":"), ensure_ascii=False).encode() == raw,
          f"answer is not compact JSON: {raw!r}")
    check(answer["app"] == "ferlox" and answer["version"] == 1 and answer["platform"] == "linux"
          and answer["port"] == 40446, f"answer {answer}")
    check(answer["deviceId"] == a_seen_by_b["deviceId"] and answer["name"] == a_seen_by_b["name"],
          f"answer {answer} does not match what {b.address} heard: {a_seen_by_b}")
    check(answer["fingerprint"] == fingerprint(answer["deviceId"], answer["name"]), f"fingerprint {answer}")
    check(len(answer["publicKey"]) == 44, f"public key {answer['publicKey']!r}")

    # ...listed with what it announced...
    found = run_a.wait_for_line(heard_at(peer.address), 5, after=mark)
    check(found is not None, f"{a.address} never listed the independent peer")
    listed = device_at(found[2], peer.address)
    check(listed["deviceId"] == report["deviceId"] and listed["name"] == PEER_NAME and listed["platform"] == "android",
          f"independent peer listed as {listed}")

    # ...and remembered. SIGTERM stops both cleanly.
    for run in (run_a, run_b):
        code = run.stop(signal.SIGTERM)
        check(code == 0, f"{run.host.address} exited with {code} after SIGTERM")
    check((peer.address, PEER_NAME) in known_hosts(a), f"{a.address} remembers {known_hosts(a)}")
    check(b.address in [h for h, _ in known_hosts(a)], f"{a.address} remembers {known_hosts(a)}")
    check(a.address in [h for h, _ in known_hosts(b)], f"{b.address} remembers {known_hosts(b)}")


def probe_across_subnets(link, cli):
    a, b = link.hosts
    a.add_route("10.77.1.0/24")
    b.add_route("10.77.0.0/24")
    run_a = a.start([cli, "devices", "--json", "--seconds", "0"], "devices")
    check(run_a.wait_for_line(lambda text: parse_list(text) is not None, 15) is not None,
          f"{a.address} printed no device list")
    run_b = b.start([cli, "probe", a.address, "--json", "--seconds", "0"], "probe")

    manual = {"deviceId": f"manual-{a.address}", "name": f"手动设备 {a.address}", "platform": "unknown",
              "host": a.address, "port": 40446}
    found = run_b.wait_for_line(lambda text: manual in (parse_list(text) or []), 15)
    check(found is not None, f"probe never showed the hand-added entry: {run_b.lines()}")
    manual_index, manual_at, _ = found
    found = run_b.wait_for_line(heard_at(a.address), SEEN_WITHIN_SECONDS, after=manual_index + 1)
    check(found is not None, f"probe never showed the heard device: {run_b.lines()}")
    _, heard_time, text = found
    check(manual not in parse_list(text), f"the heard device did not hide the hand-added entry: {text}")
    # The device at the probed address answers the probe itself, not only the next cycle.
    print(f"figure: the probed device was heard {heard_time - manual_at:.2f} s after the probe")
    check(run_a.wait_for_line(heard_at(b.address), 10) is not None, f"{a.address} never listed {b.address}")

    for run in (run_a, run_b):
        code = run.stop(signal.SIGINT)
        check(code == 0, f"{run.host.address} exited with {code} after SIGINT")
    remembered = known_hosts(b)
    check(remembered[0][0] == a.address and remembered[0][1].startswith("Ferlox Linux"),
          f"{b.address} remembers {remembered}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", help="path of ferlox-cli")
    parser.add_argument("--peer", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--bind")
    parser.add_argument("--target")
    parser.add_argument("--count", type=int, default=1)
    parser.add_argument("--listen", type=float, default=1.0)
    parser.add_argument("--deadline", type=float, default=150)
    args = parser.parse_args()
    if args.peer:
        run_peer(args.bind, args.target, args.count, args.listen)
        return 0

    if (code := netns.preflight(lambda: cli_checks(args.cli))) is not None:
        return code

    netns.install_deadline(args.deadline)
    for name, addresses, default_route, scenario in (
            ("same link", ["10.77.0.2/24", "10.77.0.3/24", "10.77.0.4/24"], True, same_link),
            ("probe across subnets", ["10.77.0.2/24", "10.77.1.3/24"], False, probe_across_subnets)):
        with netns.Link(addresses, default_route=default_route) as link:
            try:
                scenario(link, args.cli)
            except (Failure, TimeoutError) as e:
                print(f"FAIL ({name}): {e}")
                link.print_processes(20)
                return 1
        print(f"ok: {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
