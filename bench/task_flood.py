#!/usr/bin/env python3
"""Task-registry flood benchmark: a `ferlox-cli receive` on loopback gets N tiny plain
uploads in batches of 1,000, then one large plain upload; a second, fresh receiver in the
same run gets the same large upload first, as the reference. Prints the time of every batch
and of both large uploads, and the receivers' peak resident memory. Never a test.

    bench/task_flood.py [path/to/ferlox-cli] [--uploads N] [--mib N]
"""

import argparse
import http.client
import os
import subprocess
import sys
import tempfile
import time


def start(cli, folder):
    process = subprocess.Popen([cli, "receive", "--dir", folder, "--port", "0", "--no-discovery", "--json"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    text = b""
    while b"Receiving on port " not in text:
        line = process.stderr.readline()
        if not line:
            sys.exit("receiver did not start")
        text += line
    port = int(text.split(b"Receiving on port ")[1].split()[0])
    return process, port


def upload(port, key, body):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    connection.request("POST", f"/upload?id={key}&name={key}.bin&size={len(body)}", body)
    answer = connection.getresponse().read()
    connection.close()
    if answer != b"ok":
        sys.exit(f"upload {key} answered {answer!r}")


def peak(process):
    with open(f"/proc/{process.pid}/status") as f:
        return next(int(line.split()[1]) // 1024 for line in f if line.startswith("VmHWM:"))


def large(port, key, body):
    started = time.monotonic()
    upload(port, key, body)
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "build", "cli", "ferlox-cli"))
    parser.add_argument("--uploads", type=int, default=6000)
    parser.add_argument("--mib", type=int, default=200)
    args = parser.parse_args()
    body = os.urandom(args.mib * 1024 * 1024)
    with tempfile.TemporaryDirectory() as home:
        env_home = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data")}
        os.environ.update(env_home)
        reference, reference_port = start(args.cli, os.path.join(home, "reference"))
        flooded, flooded_port = start(args.cli, os.path.join(home, "flooded"))
        try:
            print(f"reference receiver: {args.mib} MiB upload {large(reference_port, 'big', body):.2f} s")
            for batch in range(0, args.uploads, 1000):
                started = time.monotonic()
                for i in range(batch, min(batch + 1000, args.uploads)):
                    upload(flooded_port, f"tiny{i}", b"x")
                print(f"flooded receiver: uploads {batch + 1}-{min(batch + 1000, args.uploads)} "
                      f"{time.monotonic() - started:.2f} s")
            print(f"flooded receiver: {args.mib} MiB upload {large(flooded_port, 'big', body):.2f} s")
            print(f"peak resident: reference {peak(reference)} MiB, flooded {peak(flooded)} MiB")
        finally:
            for process in (reference, flooded):
                process.terminate()
                process.wait()


if __name__ == "__main__":
    main()
