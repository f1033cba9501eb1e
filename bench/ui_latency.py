"""Main-thread lateness of the home screen's controller during a large transfer.

ui_latency (the controller with its real services, offscreen) runs in one network namespace
and receives a file from `ferlox-cli send` in a second one, then sends a file of the same
size back to `ferlox-cli receive` there. A 5 ms timer on its main thread records how late
it fires; the program prints max and 99th percentile per phase. Needs root.
With --files N, a folder of N files of --kib KiB (in a tree, as bench/many_files.py makes
it) goes each way instead: received from `ferlox-cli send`, sent back as a folder, then the
same files sent back as a flat list (the reference for the folder).
  bench/ui_latency.py [--build build] [--mib 1024] [--files 2000 [--kib 100]]
"""
import argparse
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, here)
import netns  # noqa: E402
from many_files import make_tree  # noqa: E402

MIB = 1024 * 1024


def make_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            piece = min(left, 16 * MIB)
            f.write(os.urandom(piece))
            left -= piece


def wait_for(predicate, what, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise SystemExit(f"timed out waiting for {what}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=0, help="a folder of this many files each way instead of one file")
    parser.add_argument("--kib", type=int, default=100, help="the size of each file of the folder (default 100)")
    parser.add_argument("--stacks", type=int, default=0,
                        help="print the main thread's stack in up to N events that run past 20 ms")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bench = os.path.join(build, "bench", "ui_latency")
    cli = os.path.join(build, "cli", "ferlox-cli")
    netns.require_support()
    with netns.Link(["10.77.7.2/24", "10.77.7.3/24"]) as link:
        app_host, cli_host = link.hosts
        incoming = app_host.path("incoming")
        os.makedirs(incoming)
        outgoing = cli_host.path("outgoing")
        os.makedirs(outgoing)
        if args.files:
            to_app = cli_host.path("to-app")
            to_cli = app_host.path("to-cli")
            make_tree(to_app, args.files, args.kib * 1024)
            make_tree(to_cli, args.files, args.kib * 1024)
            sends = ["--send-folder", to_cli, "--files", str(args.files)]
            what = f"a folder of {args.files} files of {args.kib} KiB"
        else:
            to_app = cli_host.path("to-app.bin")
            to_cli = app_host.path("to-cli.bin")
            make_file(to_app, args.mib * MIB)
            make_file(to_cli, args.mib * MIB)
            sends = ["--send", to_cli]
            what = f"{args.mib} MiB"

        receiver = cli_host.start([cli, "receive", "--dir", outgoing, "--json" if not args.files else "--no-discovery"],
                                  "receive")
        wait_for(lambda: "Receiving on port" in receiver.stderr_text()
                 or any("Receiving on port" in text for _, text in receiver.lines()), "ferlox-cli receive")
        os.environ["FERLOX_STALL_STACKS"] = str(args.stacks)
        app = app_host.start([bench, "--dir", incoming, *sends, "--peer", f"{cli_host.address}:40446"], "ui_latency")
        app.wait_for_line(lambda text: text.strip() == "READY", 60)
        time.sleep(5)  # the idle reference
        sender = cli_host.start([cli, "send", app_host.address, to_app, "--retries", "0"], "send")
        print(f"{what} each way; lateness of a 5 ms main-thread timer")
        app.wait(1800)
        for _, text in app.lines():
            if text.strip() != "READY":
                print(text)
        sender.wait(60)
        if args.stacks:
            print(app.stderr_text()[-60000:])
        if args.files:
            arrived = sum(1 for _, _, files in os.walk(outgoing) for name in files if not name.startswith("."))
            print(f"files arrived at ferlox-cli receive: {arrived} of {2 * args.files} (folder and flat list)")
        else:
            received = os.path.join(outgoing, os.path.basename(to_cli))
            print(f"sent file arrived whole: {os.path.exists(received) and os.path.getsize(received) == args.mib * MIB}")

if __name__ == "__main__":
    main()
