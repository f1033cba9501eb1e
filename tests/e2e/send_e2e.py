#!/usr/bin/env python3
"""Sending end to end: `ferlox-cli send` in one network namespace pushes files to
`ferlox-cli receive` in another.

1. Three files (one empty, one of 64 MiB, one with blanks and non-ASCII letters in its name)
   arrive byte-identical under the names they were sent with, and the receiver's history
   lists them.
2. Interruptions of a 256 MiB send, each continued from the receiver's byte count (never
   from 0, never answered with an offset mismatch) and ending byte-identical:
   the receiver is killed and restarted while the sender retries (--retries); the receiver
   is killed, the sender gives up, and a second run with --id continues; the sender is
   killed and a second run with --id continues.
3. No receiver at the address: the file is offered for pulling instead, the task stays
   queued with the offer text.
4. Pause and resume through the service while a send runs: the task pauses after its chunk
   and the resumed attempt (started at once, so it waits for the paused one to end)
   continues from the receiver's count.
5. The receiver is killed in the middle of a batch of small files: every file it reported
   complete is there, byte-identical, and in its history once it runs again.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or no network namespaces).
"""

import argparse
import json
import os
import signal
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402

MIB = 1024 * 1024
CHUNK = 4 * MIB
BIG = 256 * MIB
# Interruptions happen once this much of the big file has arrived: well inside the file.
INTERRUPT_AT = 48 * MIB
SEND_TIMEOUT = 120
# The batch of small files whose receiver is killed after this many of them are complete.
SMALL_BATCH = 300
KILL_AFTER_FILES = 60
TEXT_UNREACHABLE = "无法直连手机，已改为等待对方主动拉取"
TEXT_REFUSED = "无法连接对方接收服务：请确认对方 Ferlox 在前台运行，且设备 IP 没有变化"
TEXT_BROKEN = "连接中断：与对方 40446 接收服务的连接意外断开，请确认对方 Ferlox 仍在运行后重试"


def broken_connection_text(text):
    """What a task shows when the receiver vanishes mid-request: the broken connection
    itself, or the refusal of the network layer's one reconnection to the dead port."""
    return text in (TEXT_REFUSED, TEXT_BROKEN)


check = netns.check


tasks_of = netns.tasks_of


def task_in(text, predicate):
    for task in tasks_of(text) or []:
        if predicate(task):
            return task
    return None


def snapshots(process, task_id=None, direction=None):
    """Every published state of the matching task, in order."""
    result = []
    for _, line in process.lines():
        task = task_in(line, lambda t: (task_id is None or t["id"] == task_id)
                       and (direction is None or t["direction"] == direction))
        if task:
            result.append(task)
    return result


sha256 = netns.sha256_of
make_file = netns.random_file


class Receiver:
    def __init__(self, host, cli, folder, label):
        self.folder = folder
        self.process = netns.start_receiver(host, cli, folder, label)

    def wait_bytes(self, at_least, timeout=60):
        found = self.process.wait_for_line(
            lambda text: task_in(text, lambda t: t["direction"] == "receiving"
                                 and t["transferredBytes"] >= at_least) is not None, timeout)
        check(found is not None, f"receiver never held {at_least} bytes")

    def kill(self):
        self.process.stop(signal.SIGKILL)

    def stop(self):
        code = self.process.stop(signal.SIGTERM)
        check(code == 0, f"receiver exited with {code} after SIGTERM")

    def never_paused(self):
        """The receiver's task never stopped at an offset mismatch (a sender that started
        from the wrong byte, or two attempts side by side)."""
        states = snapshots(self.process, direction="receiving")
        check(states, "receiver published no task")
        check(all(t["status"] != "paused" for t in states),
              f"receiver saw an offset mismatch: {[t for t in states if t['status'] == 'paused'][:1]}")


def send(host, cli, target, files, *options, label="send"):
    return host.start([cli, "send", target.address, *files, "--json", *options], label)


def finish(process, expect_code=0):
    code = process.wait(SEND_TIMEOUT)
    check(code == expect_code, f"send exited with {code}, expected {expect_code}: {process.stderr_text()}")


def partial_length(folder, task_id):
    path = os.path.join(folder, f".{task_id}.part")
    return os.path.getsize(path) if os.path.exists(path) else 0


def continued_from(process, task_id, count):
    """The new attempt's first step is the receiver's count: no chunk before it is sent
    again."""
    states = snapshots(process, task_id)
    check(states, f"no snapshot of {task_id}")
    moving = [t["transferredBytes"] for t in states if t["status"] == "transferring" and t["transferredBytes"] > 0]
    check(moving and moving[0] == count, f"attempt started at {moving[:1]}, the receiver held {count}")
    check(states[-1]["status"] == "completed", f"task ended {states[-1]}")


def identical(source, folder, name):
    received = os.path.join(folder, name)
    check(os.path.exists(received), f"{name} not in {sorted(os.listdir(folder))}")
    check(sha256(received) == sha256(source), f"{name} differs from what was sent")


def three_files(link, cli, files):
    sender, receiver_host = link.hosts
    folder = receiver_host.path("inbox-three")
    receiver = Receiver(receiver_host, cli, folder, "receive-three")
    names = [os.path.basename(f) for f in files]
    run = send(sender, cli, receiver_host, files)
    finish(run)
    for source, name in zip(files, names):
        identical(source, folder, name)
    final = tasks_of(run.lines()[-1][1])
    check(sorted(t["fileName"] for t in final) == sorted(names) and all(
        t["status"] == "completed" and t["direction"] == "sending" for t in final), f"sender ended with {final}")
    receiver.never_paused()
    receiver.stop()
    with open(receiver_host.path("data", "ferlox", "received_history.json"), encoding="utf-8") as f:
        history = json.load(f)
    listed = {entry["fileName"]: entry for entry in history}
    for source, name in zip(files, names):
        check(name in listed, f"{name} missing from the history {sorted(listed)}")
        check(listed[name]["bytes"] == os.path.getsize(source) and listed[name]["path"] == os.path.join(folder, name),
              f"history entry {listed[name]}")


def receiver_killed_retries(link, cli, big):
    sender, receiver_host = link.hosts
    folder = receiver_host.path("inbox-retries")
    task_id = str(uuid.uuid4())
    receiver = Receiver(receiver_host, cli, folder, "receive-retries-1")
    run = send(sender, cli, receiver_host, [big], "--retries", "2", "--id", task_id, label="send-retries")
    receiver.wait_bytes(INTERRUPT_AT)
    receiver.kill()
    held = partial_length(folder, task_id)
    # The last accepted chunk may still have been on its way to the disk at the kill.
    check(held >= INTERRUPT_AT - CHUNK, f"receiver held {held} bytes")

    failed = run.wait_for_line(lambda text: task_in(text, lambda t: t["status"] == "failed") is not None, 30)
    check(failed is not None, "the sending task never failed")
    error = task_in(failed[2], lambda t: t["status"] == "failed")["errorMessage"]
    check(broken_connection_text(error), f"broken connection shown as {error!r}")
    mark = failed[0]

    # Back before the sender's next attempt, which continues where the receiver stands.
    receiver = Receiver(receiver_host, cli, folder, "receive-retries-2")
    finish(run)
    check(any(t["status"] == "connecting" for t in snapshots_after(run, mark, task_id)), "no new attempt after the failure")
    continued_from_after(run, mark, task_id, held)
    identical(big, folder, os.path.basename(big))
    receiver.never_paused()
    receiver.stop()


def snapshots_after(process, mark, task_id):
    result = []
    for _, line in process.lines()[mark + 1:]:
        task = task_in(line, lambda t: t["id"] == task_id)
        if task:
            result.append(task)
    return result


def continued_from_after(process, mark, task_id, count):
    states = snapshots_after(process, mark, task_id)
    moving = [t["transferredBytes"] for t in states if t["status"] == "transferring" and t["transferredBytes"] > 0]
    check(moving and moving[0] == count, f"resumed attempt started at {moving[:1]}, the receiver held {count}")
    check(states[-1]["status"] == "completed", f"task ended {states[-1]}")


def receiver_killed_second_run(link, cli, big):
    sender, receiver_host = link.hosts
    folder = receiver_host.path("inbox-second-run")
    task_id = str(uuid.uuid4())
    receiver = Receiver(receiver_host, cli, folder, "receive-second-1")
    first = send(sender, cli, receiver_host, [big], "--retries", "0", "--id", task_id, label="send-second-1")
    receiver.wait_bytes(INTERRUPT_AT)
    receiver.kill()
    held = partial_length(folder, task_id)
    finish(first, 1)
    failed = [line for line in first.stderr_text().splitlines() if line.startswith("big.bin: failed ")]
    shown = failed[-1] if failed else ""
    check(shown.startswith("big.bin: failed ") and broken_connection_text(shown[len("big.bin: failed "):]),
          f"stderr: {first.stderr_text()!r}")
    check(held >= INTERRUPT_AT - CHUNK, f"receiver held {held} bytes")

    receiver = Receiver(receiver_host, cli, folder, "receive-second-2")
    second = send(sender, cli, receiver_host, [big], "--retries", "0", "--id", task_id, label="send-second-2")
    finish(second)
    continued_from(second, task_id, held)
    identical(big, folder, os.path.basename(big))
    receiver.never_paused()
    receiver.stop()


def sender_killed(link, cli, big):
    sender, receiver_host = link.hosts
    folder = receiver_host.path("inbox-sender-killed")
    task_id = str(uuid.uuid4())
    receiver = Receiver(receiver_host, cli, folder, "receive-sender-killed")
    first = send(sender, cli, receiver_host, [big], "--id", task_id, label="send-killed")
    found = first.wait_for_line(lambda text: task_in(text, lambda t: t["transferredBytes"] >= INTERRUPT_AT) is not None, 60)
    check(found is not None, "sender never reached the interruption point")
    first.stop(signal.SIGKILL)
    # The chunk that was on the wire is dropped by the receiver, which keeps what it has.
    time.sleep(1.0)
    held = partial_length(folder, task_id)
    check(INTERRUPT_AT - CHUNK <= held < BIG, f"receiver held {held} bytes")

    second = send(sender, cli, receiver_host, [big], "--id", task_id, label="send-after-kill")
    finish(second)
    continued_from(second, task_id, held)
    identical(big, folder, os.path.basename(big))
    receiver.never_paused()
    receiver.stop()


def no_receiver(link, cli, small):
    sender, receiver_host = link.hosts
    run = send(sender, cli, receiver_host, [small], "--seconds", "1", label="send-nobody")
    finish(run, 1)
    final = snapshots(run)[-1]
    check(final["status"] == "queued" and final["errorMessage"] == TEXT_UNREACHABLE, f"task ended {final}")
    check(TEXT_UNREACHABLE in run.stderr_text(), f"stderr: {run.stderr_text()!r}")


def pause_and_resume(link, cli, big):
    sender, receiver_host = link.hosts
    folder = receiver_host.path("inbox-pause")
    receiver = Receiver(receiver_host, cli, folder, "receive-pause")
    run = send(sender, cli, receiver_host, [big], "--retries", "0", "--pause-after-bytes", str(INTERRUPT_AT),
               "--resume-after", "0", label="send-pause")
    finish(run)
    states = snapshots(run)
    paused = [i for i, t in enumerate(states) if t["status"] == "paused"]
    check(paused, "the task never showed paused")
    # The chunk on the wire when the pause came is finished; its count stays.
    last_paused = states[paused[-1]]
    count = last_paused["transferredBytes"]
    check(INTERRUPT_AT <= count < BIG and count % CHUNK == 0, f"paused at {count}")
    resumed = states[paused[-1] + 1:]
    check(resumed and resumed[0]["status"] == "connecting", f"after the pause: {resumed[:1]}")
    moving = [t["transferredBytes"] for t in resumed if t["status"] == "transferring" and t["transferredBytes"] > 0]
    check(moving and moving[0] == count, f"resumed at {moving[:1]}, paused at {count}")
    check(resumed[-1]["status"] == "completed", f"task ended {resumed[-1]}")
    identical(big, folder, os.path.basename(big))
    receiver.never_paused()
    receiver.stop()


def receiver_killed_in_small_batch(link, cli, _big):
    """A receiver killed in the middle of a batch of small files keeps every file it
    reported complete, and its history lists each of them once it runs again."""
    sender, receiver_host = link.hosts
    folder = receiver_host.path("inbox-batch")
    batch = [make_file(sender.path("batch", f"photo-{n:03d}.jpg"), 100 * 1024) for n in range(SMALL_BATCH)]
    receiver = Receiver(receiver_host, cli, folder, "receive-batch")
    run = send(sender, cli, receiver_host, batch, "--retries", "0", label="send-batch")

    def completed(process, direction):
        names = set()
        for task in snapshots(process, direction=direction):
            if task["status"] == "completed":
                names.add(task["fileName"])
        return names

    deadline = time.monotonic() + SEND_TIMEOUT
    while len(completed(receiver.process, "receiving")) < KILL_AFTER_FILES:
        check(time.monotonic() < deadline, "the receiver did not complete enough files")
        time.sleep(0.01)
    receiver.kill()
    # The sender goes on to offer the rest for pulling; what it saw until now is enough.
    time.sleep(1)
    run.stop(signal.SIGKILL)
    reported = completed(receiver.process, "receiving") | completed(run, "sending")
    check(len(reported) < SMALL_BATCH, "the batch ended before the receiver was killed")

    # Started again, the receiver loads its history, and writes it whole when it stops.
    again = receiver_host.start([cli, "receive", "--dir", folder, "--seconds", "1", "--no-discovery"],
                                "receive-batch-again")
    check(again.wait(30) == 0, f"restarted receiver failed: {again.stderr_text()}")
    with open(receiver_host.path("data", "ferlox", "received_history.json"), encoding="utf-8") as f:
        listed = {entry["path"] for entry in json.load(f)}
    for name in sorted(reported):
        identical(sender.path("batch", name), folder, name)
        check(os.path.join(folder, name) in listed, f"{name} was reported complete but is not in the history")
    print(f"{len(reported)} files reported complete before the kill, all kept and listed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--deadline", type=float, default=270)
    args = parser.parse_args()
    if (code := netns.preflight()) is not None:
        return code
    netns.install_deadline(args.deadline)

    scenarios = [three_files, receiver_killed_retries, receiver_killed_second_run, sender_killed,
                 no_receiver, pause_and_resume, receiver_killed_in_small_batch]
    with netns.Link(["10.77.5.2/24", "10.77.5.3/24"]) as link:
        sender = link.hosts[0]
        files = [make_file(sender.path("out", "empty.txt"), 0),
                 make_file(sender.path("out", "Résumé draft 2.txt"), 12345),
                 make_file(sender.path("out", "video.bin"), 64 * MIB)]
        big = make_file(sender.path("out", "big.bin"), BIG)
        for scenario in scenarios:
            given = files if scenario is three_files else files[1] if scenario is no_receiver else big
            if not link.run_scenario(scenario.__name__, lambda: scenario(link, args.cli, given)):
                return 1
    return 0


if __name__ == "__main__":
    netns.exit_with(main)
