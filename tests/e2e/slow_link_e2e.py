#!/usr/bin/env python3
"""Slow and dead links end to end: ferlox-cli in two network namespaces, the sender's side of
the link shaped with a token bucket (tc tbf; the kernels here have no netem).

1. A 12 MiB send over a 1 Mbit/s link (each 4 MiB chunk takes over half a minute on the
   wire) completes, byte-identical.
2. A link that stops carrying bytes in the middle of a chunk fails the send within the
   sender's progress limit, with the time-out text.
3. A pull-offer download over a 2 Mbit/s link out of the publisher completes, byte-identical.

Options choose other rates for the send (--send-rates 2mbit,1mbit).
Exit codes: 0 passed, 1 failed, 77 skipped (not root, or no network namespaces).
"""

import argparse
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402

MIB = 1024 * 1024
SEND_SIZE = 12 * MIB
DOWNLOAD_SIZE = 6 * MIB + 77
# net::HttpClient::kProgressLimit, and room for the failure to reach the task list.
PROGRESS_LIMIT = 20
DEAD_LINK_SLACK = 10
TEXT_TIMED_OUT = "连接超时：没有连上对方 40446 接收服务，请重新添加手机当前 IP 或保持手机 Ferlox 在前台"

Failure = netns.Failure
check = netns.check
tasks_of = netns.tasks_of
start_receiver = netns.start_receiver
wait_exit = netns.wait_exit


sha256 = netns.sha256_of
make_file = netns.random_file


def bits_per_second(rate):
    units = {"kbit": 1000, "mbit": 1000 * 1000}
    for unit, factor in units.items():
        if rate.endswith(unit):
            return float(rate[:-len(unit)]) * factor
    raise ValueError(rate)


def shape(host, rate):
    """Shapes what host sends out of eth0 to rate."""
    result = host.run(["tc", "qdisc", "replace", "dev", "eth0", "root", "tbf", "rate", rate,
                       "burst", "32kbit", "latency", "400ms"])
    check(result.returncode == 0, f"cannot shape the link: {result.stderr.decode()}")


def unshape(host):
    host.run(["tc", "qdisc", "del", "dev", "eth0", "root"])


def final_task(process):
    return (netns.last_tasks(process) or [None])[0]


def slow_send(link, cli, source, rate):
    sender, receiver_host = link.hosts
    folder = receiver_host.path(f"inbox-{rate}")
    receiver = start_receiver(receiver_host, cli, folder, f"receive-{rate}")
    shape(sender, rate)
    try:
        started = time.monotonic()
        run = sender.start([cli, "send", receiver_host.address, source, "--json", "--retries", "0"], f"send-{rate}")
        on_the_wire = SEND_SIZE * 8 / bits_per_second(rate)
        code = wait_exit(run, on_the_wire * 1.5 + 30)
        took = time.monotonic() - started
        check(code == 0, f"send exited with {code}: {run.stderr_text()[-2000:]}")
        check(final_task(run)["status"] == "completed", f"sender ended with {final_task(run)}")
        received = os.path.join(folder, os.path.basename(source))
        check(os.path.exists(received) and sha256(received) == sha256(source), "received file differs")
        print(f"  {SEND_SIZE // MIB} MiB over {rate}: {took:.1f} s ({SEND_SIZE * 8 / took / 1e6:.2f} Mbit/s)")
    finally:
        unshape(sender)
        receiver.stop(signal.SIGTERM)


def dead_link(link, cli, source):
    sender, receiver_host = link.hosts
    folder = receiver_host.path("inbox-dead")
    receiver = start_receiver(receiver_host, cli, folder, "receive-dead")
    shape(sender, "2mbit")
    try:
        run = sender.start([cli, "send", receiver_host.address, source, "--json", "--retries", "0"], "send-dead")
        moving = run.wait_for_line(lambda t: any(task["status"] == "transferring" for task in tasks_of(t) or []), 30)
        check(moving is not None, f"the send never started: {run.stderr_text()[-2000:]}")
        time.sleep(3)  # well inside the first chunk
        down = sender.ip("link", "set", "eth0", "down")
        check(down.returncode == 0, f"cannot take the link down: {down.stderr}")
        died = time.monotonic()
        failed = run.wait_for_line(lambda t: any(task["status"] == "failed" for task in tasks_of(t) or []),
                                   PROGRESS_LIMIT + DEAD_LINK_SLACK + 30)
        check(failed is not None, "the send never failed on the dead link")
        took = failed[1] - died
        error = [task for task in tasks_of(failed[2]) if task["status"] == "failed"][0]["errorMessage"]
        print(f"  dead link noticed after {took:.1f} s: {error}")
        check(error == TEXT_TIMED_OUT, f"dead link shown as {error!r}")
        check(took <= PROGRESS_LIMIT + DEAD_LINK_SLACK, f"dead link noticed only after {took:.1f} s")
        wait_exit(run, 15)
    finally:
        sender.ip("link", "set", "eth0", "up")
        sender.ip("route", "replace", "default", "dev", "eth0")  # went with the link
        unshape(sender)
        receiver.stop(signal.SIGTERM)


def slow_download(link, cli, rate="2mbit"):
    publisher, downloader = link.hosts
    source = make_file(publisher.path("outgoing", "offered.bin"), DOWNLOAD_SIZE)
    send = publisher.start([cli, "send", downloader.address, source, "--platform", "android", "--json",
                            "--seconds", "150"], "publish")
    found = send.wait_for_line(lambda t: any(task["status"] == "queued" for task in tasks_of(t) or []), 20)
    check(found is not None, f"no offer published: {send.stderr_text()[-2000:]}")
    shape(publisher, rate)
    try:
        folder = downloader.path("pulled")
        started = time.monotonic()
        accept = downloader.start([cli, "accept", publisher.address, "--dir", folder, "--json"], "accept")
        code = wait_exit(accept, DOWNLOAD_SIZE * 8 / bits_per_second(rate) * 1.5 + 30)
        took = time.monotonic() - started
        check(code == 0, f"accept exited with {code}: {accept.stderr_text()[-2000:]}")
        received = os.path.join(folder, "offered.bin")
        check(os.path.exists(received) and sha256(received) == sha256(source), "downloaded file differs")
        print(f"  {DOWNLOAD_SIZE / MIB:.1f} MiB download over {rate}: {took:.1f} s")
    finally:
        unshape(publisher)
        send.stop(signal.SIGTERM)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--deadline", type=float, default=270)
    parser.add_argument("--send-rates", default="1mbit")
    args = parser.parse_args()
    if (code := netns.preflight()) is not None:
        return code
    netns.install_deadline(args.deadline)

    with netns.Link(["10.77.9.2/24", "10.77.9.3/24"]) as link:
        source = make_file(link.hosts[0].path("out", "twelve.bin"), SEND_SIZE)
        scenarios = [(f"send over {rate}", lambda rate=rate: slow_send(link, args.cli, source, rate))
                     for rate in args.send_rates.split(",")]
        scenarios += [("dead link", lambda: dead_link(link, args.cli, source)),
                      ("download over 2mbit", lambda: slow_download(link, args.cli))]
        for name, scenario in scenarios:
            if not link.run_scenario(name, scenario, stdout_lines=10):
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
