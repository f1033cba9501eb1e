#!/usr/bin/env python3
"""The receiver under a hostile peer on the same link: `ferlox-cli receive` in one network
namespace, an attacker in a second, an honest `ferlox-cli send` in a third.

1. Slow drip: the attacker keeps 70 connections open, each sending a body one byte every
   20 s (and opening a new one whenever one is closed). A 5 MiB send from the other
   address completes, byte-identical.
2. Bodies held in memory: the attacker opens 63 connections, each sending 16 MiB - 1 of a
   16 MiB + 28 chunk body and then stalling. A 12 MiB send from the other address completes
   byte-identical, and the receiver's peak resident memory (VmHWM) stays under 128 MiB.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or no network namespaces).
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402
from send_e2e import Receiver, make_file, sha256  # noqa: E402

MIB = 1024 * 1024
PEAK_BOUND = 128 * MIB
SEND_TIMEOUT = 120
check = netns.check

# Runs in the attacker's namespace: argv = mode, target address, connections.
ATTACKER = r'''
import socket, sys, threading, time
mode, host, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
MAX_BODY = 16 * 1024 * 1024 + 28

def drip(n):
    while True:
        try:
            s = socket.create_connection((host, 40446), timeout=30)
            s.sendall(f"POST /upload?id=drip{n}&name=drip{n}.bin&size=1000000 HTTP/1.1\r\n"
                      f"Content-Length: 1000000\r\n\r\n".encode())
            while True:
                s.sendall(b"d")
                time.sleep(20)
        except OSError:
            time.sleep(0.5)

def hold(n):
    try:
        s = socket.create_connection((host, 40446), timeout=60)
        s.sendall(f"POST /upload-chunk?id=hold{n}&name=hold{n}.bin&size={MAX_BODY}&offset=0 HTTP/1.1\r\n"
                  f"Content-Length: {MAX_BODY}\r\n\r\n".encode())
        piece = b"h" * (1024 * 1024)
        left = MAX_BODY - 29
        while left > 0:
            s.sendall(piece[:min(left, len(piece))])
            left -= min(left, len(piece))
        time.sleep(3600)
    except OSError:
        time.sleep(3600)

target = drip if mode == "drip" else hold
for n in range(count):
    threading.Thread(target=target, args=(n,), daemon=True).start()
print("started", flush=True)
time.sleep(3600)
'''


def peak_resident(process):
    with open(f"/proc/{process.popen.pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise netns.Failure("no VmHWM in the receiver's status")


def attacked_send(link, cli, mode, connections, size, settle):
    receiver_host, attacker, sender = link.hosts
    folder = receiver_host.path(f"inbox-{mode}")
    receiver = Receiver(receiver_host, cli, folder, "receive").process
    attack = attacker.start([sys.executable, "-c", ATTACKER, mode, receiver_host.address, str(connections)], mode)
    check(attack.wait_for_line(lambda text: text == "started", 10) is not None, "attacker did not start")
    time.sleep(settle)
    source = make_file(sender.path("out", f"{mode}.bin"), size)
    run = sender.start([cli, "send", receiver_host.address, source, "--json"], f"send-{mode}")
    code = run.wait(SEND_TIMEOUT)
    check(code == 0, f"send exited with {code}: {run.stderr_text()[-2000:]}")
    received = os.path.join(folder, os.path.basename(source))
    check(os.path.exists(received), f"nothing received in {folder}")
    check(sha256(received) == sha256(source), "the received file differs from what was sent")
    peak = peak_resident(receiver)
    print(f"{mode}: receiver peak resident {peak / MIB:.1f} MiB")
    return peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--deadline", type=float, default=300)
    args = parser.parse_args()
    if (code := netns.preflight()) is not None:
        return code
    netns.install_deadline(args.deadline)

    scenarios = [
        ("slow drip", lambda link: attacked_send(link, args.cli, "drip", 70, 5 * MIB, 3)),
        ("bodies held", lambda link: check(attacked_send(link, args.cli, "hold", 63, 12 * MIB, 8) < PEAK_BOUND,
                                           f"receiver peak resident memory over {PEAK_BOUND // MIB} MiB")),
    ]
    for name, scenario in scenarios:
        with netns.Link(["10.77.9.2/24", "10.77.9.3/24", "10.77.9.4/24"]) as link:
            if not link.run_scenario(name, lambda: scenario(link)):
                return 1
    return 0


if __name__ == "__main__":
    netns.exit_with(main)
