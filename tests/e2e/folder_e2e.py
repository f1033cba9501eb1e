#!/usr/bin/env python3
"""Folders end to end: `ferlox-cli send HOST FOLDER` in one network namespace, `ferlox-cli
receive` in another.

1. A tree of 45 files in three levels, with Chinese and spaced names, an empty file and an
   empty folder, arrives as a folder of the same name, byte-identical (`diff -r`, the empty
   folder aside: empty folders are not sent), and the history names each file's folder.
2. The same folder sent again lands beside the first as "<name>-1"; the first stays as it was.
3. The receiver is killed while a large file in the middle of the folder arrives and is
   started again; the sender's retry continues that file, and the whole send ends in the
   one folder it began in (no "-1").
4. Taken as pull offers (`send --platform android`: a phone peer gets offers, `accept` on the
   other side): a small tree in two levels, with Chinese and spaced names and an empty
   file, arrives as a folder identical to it, the second send of it as "<name>-1", and the
   history names both sends.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, or no network namespaces).
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402

MIB = 1024 * 1024
SEND_TIMEOUT = 180
TOP = "旅行 照片"
PULLED_TOP = "相册 2024"
BIG_NAME = "m 大文件.bin"
BIG = 96 * MIB
# The receiver is killed once this much of the large file has arrived.
INTERRUPT_AT = 24 * MIB

check = netns.check


def make_tree(root):
    """45 files below root/TOP in three levels, one of them empty, and one empty folder."""
    top = os.path.join(root, TOP)
    for day in range(3):
        for n in range(5):
            netns.random_file(os.path.join(top, f"第 {day} 天", f"照片 {n}.jpg"), 1000 + 997 * n)
            for part in ("上午", "下午"):
                netns.random_file(os.path.join(top, f"第 {day} 天", part, f"img {n}.heic"), 3000 + n)
    os.unlink(os.path.join(top, "第 0 天", "上午", "img 0.heic"))
    netns.random_file(os.path.join(top, "说明 notes.txt"), 0)
    os.makedirs(os.path.join(top, "空 文件夹"), exist_ok=True)
    return top


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, names in os.walk(folder) for f in names)


def same_tree(source, received):
    """diff -r, the source's empty folders aside (they are not sent)."""
    result = subprocess.run(["diff", "-r", source, received], capture_output=True, text=True)
    lines = [line for line in result.stdout.splitlines() if not line.startswith(f"Only in {source}: 空 文件夹")]
    check(not lines and result.returncode in (0, 1), f"{received} differs from {source}: {lines[:5]}")
    check(len(files_below(received)) == len(files_below(source)), f"file counts differ in {received}")


def send(host, cli, target, path, *options, label="send"):
    return host.start([cli, "send", target.address, path, "--json", *options], label)


def finish(process):
    code = process.wait(SEND_TIMEOUT)
    check(code == 0, f"send exited with {code}: {process.stderr_text()[-2000:]}")


def visible_entries(folder):
    return sorted(name for name in os.listdir(folder) if not name.startswith("."))


def tree_twice(link, cli, top):
    sender, receiver_host = link.hosts
    inbox = receiver_host.path("inbox-tree")
    receiver = netns.start_receiver(receiver_host, cli, inbox, "receive-tree")
    finish(send(sender, cli, receiver_host, top, label="send-tree-1"))
    same_tree(top, os.path.join(inbox, TOP))
    first = {path: netns.sha256_of(os.path.join(inbox, TOP, path)) for path in files_below(os.path.join(inbox, TOP))}

    # Named with a trailing "/" this time: the same folder.
    finish(send(sender, cli, receiver_host, top + "/", label="send-tree-2"))
    check(visible_entries(inbox) == [TOP, TOP + "-1"], f"inbox holds {visible_entries(inbox)}")
    same_tree(top, os.path.join(inbox, TOP + "-1"))
    again = {path: netns.sha256_of(os.path.join(inbox, TOP, path)) for path in files_below(os.path.join(inbox, TOP))}
    check(again == first, "the first copy changed when the second arrived")

    receiver.stop(signal.SIGTERM)
    with open(receiver_host.path("data", "ferlox", "received_history.json"), encoding="utf-8") as f:
        history = json.load(f)
    folders = {entry["folder"] for entry in history}
    check(f"{TOP}/第 1 天/下午" in folders and f"{TOP}-1/第 1 天/下午" in folders, f"history folders {sorted(folders)}")
    check(len({entry["batch"] for entry in history}) == 2 and len(history) == 2 * len(files_below(top)),
          "history entries do not name the two sends")


def receiver_killed_mid_folder(link, cli, top):
    sender, receiver_host = link.hosts
    big = netns.random_file(os.path.join(top, "第 1 天", BIG_NAME), BIG)
    inbox = receiver_host.path("inbox-killed")
    receiver = netns.start_receiver(receiver_host, cli, inbox, "receive-killed-1")
    run = send(sender, cli, receiver_host, top, "--retries", "3", label="send-killed")
    found = receiver.wait_for_line(
        lambda text: any(t["fileName"] == BIG_NAME and t["transferredBytes"] >= INTERRUPT_AT
                         for t in netns.tasks_of(text) or []), 60)
    check(found is not None, "the large file never arrived far enough")
    receiver.stop(signal.SIGKILL)
    # Back before the sender's retry (a few seconds after its failed attempt).
    receiver = netns.start_receiver(receiver_host, cli, inbox, "receive-killed-2")
    finish(run)
    check(visible_entries(inbox) == [TOP], f"inbox holds {visible_entries(inbox)}")
    same_tree(top, os.path.join(inbox, TOP))
    receiver.stop(signal.SIGTERM)
    os.unlink(big)


def make_small_tree(root):
    """Four files below root/PULLED_TOP in two levels, one of them empty, one of several chunks."""
    top = os.path.join(root, PULLED_TOP)
    netns.random_file(os.path.join(top, "封面 cover.jpg"), 50_000)
    netns.random_file(os.path.join(top, "第 1 天", "a b.jpg"), 6 * MIB + 5)
    netns.random_file(os.path.join(top, "第 1 天", "空 empty.txt"), 0)
    netns.random_file(os.path.join(top, "第 2 天", "c.heic"), 3000)
    return top


def offered_and_taken(link, cli, top, inbox, label):
    """`send` of top on the first host to the second as to a phone (which gets pull offers),
    `accept` on the second once every file of top is listed."""
    publisher, taker = link.hosts
    run = send(publisher, cli, taker, top, "--platform", "android", "--seconds", "120", label=f"offer-{label}")
    count = len(files_below(top))
    deadline = time.monotonic() + 30
    while len(offers := netns.list_offers(taker, cli, publisher, unreachable_is_empty=True)) < count:
        check(time.monotonic() < deadline, f"{taker.address} lists {len(offers)} of {count} offers")
        time.sleep(0.3)
    accept = taker.start([cli, "accept", publisher.address, "--dir", inbox, "--json"], f"accept-{label}")
    code = netns.wait_exit(accept, 90)
    check(code == 0, f"accept exited with {code}: {accept.stderr_text()[-2000:]}")
    finish(run)


def pulled_twice(link, cli):
    _, taker = link.hosts
    top = make_small_tree(link.hosts[0].path("pulled"))
    inbox = taker.path("inbox-pulled")
    offered_and_taken(link, cli, top, inbox, "1")
    same_tree(top, os.path.join(inbox, PULLED_TOP))
    first = {path: netns.sha256_of(os.path.join(inbox, PULLED_TOP, path)) for path in files_below(top)}

    offered_and_taken(link, cli, top, inbox, "2")
    check(visible_entries(inbox) == [PULLED_TOP, PULLED_TOP + "-1"], f"inbox holds {visible_entries(inbox)}")
    same_tree(top, os.path.join(inbox, PULLED_TOP + "-1"))
    again = {path: netns.sha256_of(os.path.join(inbox, PULLED_TOP, path)) for path in files_below(top)}
    check(again == first, "the first copy changed when the second arrived")

    with open(taker.path("data", "ferlox", "received_history.json"), encoding="utf-8") as f:
        pulled = [entry for entry in json.load(f) if entry.get("folder", "").startswith(PULLED_TOP)]
    folders = {entry["folder"] for entry in pulled}
    check(folders == {PULLED_TOP, f"{PULLED_TOP}/第 1 天", f"{PULLED_TOP}/第 2 天", PULLED_TOP + "-1",
                      f"{PULLED_TOP}-1/第 1 天", f"{PULLED_TOP}-1/第 2 天"}, f"history folders {sorted(folders)}")
    check(len({entry["batch"] for entry in pulled}) == 2 and len(pulled) == 2 * len(files_below(top)),
          "history entries do not name the two sends")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--deadline", type=float, default=270)
    args = parser.parse_args()
    if (code := netns.preflight()) is not None:
        return code
    netns.install_deadline(args.deadline)
    with netns.Link(["10.77.9.2/24", "10.77.9.3/24"]) as link:
        top = make_tree(link.hosts[0].path("out"))
        for scenario in (tree_twice, receiver_killed_mid_folder):
            if not link.run_scenario(scenario.__name__, lambda: scenario(link, args.cli, top)):
                return 1
        if not link.run_scenario(pulled_twice.__name__, lambda: pulled_twice(link, args.cli)):
            return 1
    return 0


if __name__ == "__main__":
    netns.exit_with(main)
