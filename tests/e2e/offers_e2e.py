#!/usr/bin/env python3
"""Pull offers end to end: ferlox-cli processes in three network namespaces on one link.

Host A publishes files for host B with `send B FILE --platform android` (a phone peer gets a
pull offer instead of a push). Then:
1. `offers A` on B lists the file; on C (not the target) it lists nothing, and C's chunk
   request for the offer gets 404 "offer not found". `accept A` on B downloads it
   byte-identical and A's task ends completed.
2. A download killed in the middle (A's link slowed down so that there is a middle) leaves
   its partial file; the next `accept A` continues from it and the file ends identical.
3. `reject A` on B leaves A's task canceled with "对方已拒绝接收".

Exit codes: 0 passed, 1 failed, 77 skipped (not root, no network namespaces).
"""

import argparse
import glob
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402

PORT = 40446
MiB = 1024 * 1024
REJECTED_TEXT = "对方已拒绝接收"


Failure = netns.Failure
check = netns.check


tasks_of = netns.tasks_of
last_tasks = netns.last_tasks
wait_exit = netns.wait_exit
same_content = netns.same_content
write_file = netns.random_file
list_offers = netns.list_offers


def publish(a, b, cli, path, seconds, label):
    """Starts `send` on A for B and waits until A lists the offer to B."""
    run = a.start([cli, "send", b.address, path, "--platform", "android", "--json", "--seconds", str(seconds)], label)
    found = run.wait_for_line(lambda t: any(task["status"] == "queued" for task in tasks_of(t) or []), 20)
    check(found is not None, f"send never published an offer: {run.lines()} {run.stderr_text()[-2000:]}")
    offer_id = tasks_of(found[2])[0]["id"]
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        offers = list_offers(b, cli, a, unreachable_is_empty=True)
        if any(o["id"] == offer_id for o in offers):
            return run, offer_id
        time.sleep(0.3)
    raise Failure(f"{b.address} never saw offer {offer_id} of {a.address}")


def chunk_status(host, publisher, offer_id):
    """Status and body of GET /offer-chunk asked from inside host."""
    code = (
        "import sys, urllib.request, urllib.error, urllib.parse\n"
        "q = urllib.parse.urlencode({'id': sys.argv[2], 'offset': '0', 'encrypted': '1',"
        " 'receiverKey': 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='})\n"
        "try:\n"
        "    r = urllib.request.urlopen(f'http://{sys.argv[1]}:40446/offer-chunk?{q}', timeout=10)\n"
        "    print(r.status, r.read().decode('latin-1'))\n"
        "except urllib.error.HTTPError as e:\n"
        "    print(e.code, e.read().decode())\n")
    result = host.run([sys.executable, "-c", code, publisher.address, offer_id])
    check(result.returncode == 0, f"chunk request failed: {result.stderr.decode()}")
    status, _, body = result.stdout.decode().strip().partition(" ")
    return int(status), body


def offer_download(link, cli):
    a, b, c = link.hosts
    source = a.path("outgoing", "report final.pdf")
    write_file(source, 6 * MiB + 321)
    send, offer_id = publish(a, b, cli, source, 90, "send-download")

    # Not the target: nothing listed, and the chunk route answers as for no offer.
    check(list_offers(c, cli, a) == [], f"{c.address} sees offers of {a.address}")
    status, body = chunk_status(c, a, offer_id)
    check((status, body) == (404, "offer not found"), f"{c.address} got {status} {body!r} for a chunk")

    offers = list_offers(b, cli, a)
    check([(o["name"], o["size"]) for o in offers] == [("report final.pdf", 6 * MiB + 321)], f"offers {offers}")

    folder = b.path("in")
    accept = b.start([cli, "accept", a.address, "--dir", folder, "--json"], "accept-download")
    code = wait_exit(accept, 60)
    check(code == 0, f"accept exited with {code}: {accept.stderr_text()[-2000:]}")
    task = last_tasks(accept)[0]
    check(task["status"] == "completed" and task["transferredBytes"] == 6 * MiB + 321, f"download task {task}")
    check(same_content(source, os.path.join(folder, "report final.pdf")), "downloaded file differs")

    code = wait_exit(send, 20)
    check(code == 0, f"send exited with {code}")
    sent = last_tasks(send)[0]
    check(sent["status"] == "completed", f"publisher task {sent}")


def killed_download_resumes(link, cli):
    a, b, _ = link.hosts
    # About 10 MB/s out of A, so that the download has a middle to be killed in.
    slow = a.run(["tc", "qdisc", "add", "dev", "eth0", "root", "tbf", "rate", "80mbit", "burst", "64kb",
                  "latency", "400ms"])
    check(slow.returncode == 0, f"cannot slow the link down: {slow.stderr.decode()}")
    source = a.path("outgoing", "big.bin")
    size = 40 * MiB + 5
    write_file(source, size)
    send, offer_id = publish(a, b, cli, source, 150, "send-resume")

    folder = b.path("resume")
    first = b.start([cli, "accept", a.address, "--dir", folder, "--json"], "accept-killed")
    found = first.wait_for_line(
        lambda t: any(task["status"] == "transferring" and task["transferredBytes"] >= 8 * MiB for task in tasks_of(t) or []),
        40)
    check(found is not None, f"the first download never passed 8 MiB: {first.lines()[-5:]}")
    first.stop(signal.SIGKILL)
    parts = glob.glob(os.path.join(folder, ".pull-*.part"))
    check(len(parts) == 1, f"partial files after the kill: {os.listdir(folder)}")
    kept = os.path.getsize(parts[0])
    check(8 * MiB <= kept < size, f"partial file holds {kept} bytes")
    print(f"killed after {kept} bytes")
    a.run(["tc", "qdisc", "del", "dev", "eth0", "root"])

    second = b.start([cli, "accept", a.address, "--dir", folder, "--json"], "accept-resumed")
    code = wait_exit(second, 90)
    check(code == 0, f"second accept exited with {code}: {second.stderr_text()[-2000:]}")
    counts = [task["transferredBytes"] for _, t in second.lines() for task in tasks_of(t) or []
              if task["status"] == "transferring"]
    check(counts and counts[0] >= kept, f"second download started at {counts[:1]}, not at {kept}")
    check(same_content(source, os.path.join(folder, "big.bin")), "resumed file differs")
    check(not glob.glob(os.path.join(folder, ".pull-*.part")), "partial file left after completion")
    code = wait_exit(send, 30)
    check(code == 0, f"send exited with {code}")


def rejection(link, cli):
    a, b, _ = link.hosts
    source = a.path("outgoing", "unwanted.txt")
    write_file(source, 1000)
    send, _ = publish(a, b, cli, source, 60, "send-reject")
    result = b.run([cli, "reject", a.address, "--json"])
    check(result.returncode == 0, f"reject exited with {result.returncode}: {result.stderr.decode()}")
    rejected = json.loads(result.stdout.decode().strip().splitlines()[-1])["rejected"]
    check([r["name"] for r in rejected] == ["unwanted.txt"], f"rejected {rejected}")
    code = wait_exit(send, 20)
    check(code == 1, f"send of a rejected file exited with {code}")
    task = last_tasks(send)[0]
    check(task["status"] == "canceled" and task["errorMessage"] == REJECTED_TEXT, f"publisher task {task}")
    check(list_offers(b, cli, a, unreachable_is_empty=True) == [], "the rejected offer is still listed")


def cli_checks(cli):
    """What needs no network: help texts."""
    with tempfile.TemporaryDirectory() as home:
        env = netns.private_env(home)
        for command in ("send", "offers", "accept", "reject"):
            result = subprocess.run([cli, command, "--help"], env=env, capture_output=True, timeout=30)
            check(result.returncode == 0, f"{command} --help exited with {result.returncode}")
            check(result.stdout.decode().startswith(f"Usage: ferlox-cli {command}"), f"{command} --help printed {result.stdout!r}")
        result = subprocess.run([cli, "accept"], env=env, capture_output=True, timeout=30)
        check(result.returncode == 2, f"accept without HOST exited with {result.returncode}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", help="path of ferlox-cli")
    parser.add_argument("--deadline", type=float, default=200)
    args = parser.parse_args()

    if (code := netns.preflight(lambda: cli_checks(args.cli))) is not None:
        return code

    netns.install_deadline(args.deadline)
    with netns.Link(["10.77.0.2/24", "10.77.0.3/24", "10.77.0.4/24"]) as link:
        for name, scenario in (("offer and download", offer_download),
                               ("killed download resumes", killed_download_resumes),
                               ("rejection", rejection)):
            try:
                scenario(link, args.cli)
            except (Failure, TimeoutError) as e:
                print(f"FAIL ({name}): {e}")
                link.print_processes(10)
                return 1
            print(f"ok: {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
