#!/usr/bin/env python3
"""The whole program through its windows: two `ferlox` windows, each under its own virtual
display, desktop session bus and host name, in two network namespaces on one link.

1. Each window shows the other device's name (read from the scene through the program's
   FERLOX_SCENE_PROBE hook) within seconds of both being up.
2. On the first, the test presses "发送" on the other's card; the file picker asks the
   desktop portal (a fake one on that session's bus, which answers with a photo), the photo
   arrives byte-identical in the other's receive folder, is listed in its history file, and
   the other desktop gets one notification naming it. The receiving window's status line
   then reads "已接收 photo.jpg" and its queue names the sending device, not its address.
3. A sender that stops between two chunks of a file (paused, canceled or quit; nothing on
   the wire says so): 20 s later the receiving window shows that it waits for the sender,
   without a rate or time left, in the card and in the status line; when chunks come again
   the receive runs again.

Screenshots of both windows are kept in --artifacts. Exit codes: 0 passed, 1 failed,
77 skipped (not root, no namespaces, or the display tools missing).
"""

import argparse
import filecmp
import json
import os
import shutil
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402

FAKE_DESKTOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "unit", "fake_desktop.py")
WINDOW_UP_SECONDS = 60      # start-up under software OpenGL on a loaded machine
SEEN_WITHIN_SECONDS = 15    # after both windows are up
ARRIVED_WITHIN_SECONDS = 60
STALL_SECONDS = 20          # no data for this long: the receive waits for its sender
# A QML error as the engine prints it: "qrc:/Ferlox/….qml:166: ReferenceError: X is not defined".
QML_ERROR = re.compile(r"\.qml:\d+(:\d+)?: (ReferenceError|TypeError|Error)\b|is not defined")

Failure = netns.Failure
check = netns.check


def device_name(hostname):
    return f"Ferlox Linux · {hostname}"


class Window:
    """One ferlox window in a host: its own host name, session bus, fake desktop services
    and virtual display."""

    def __init__(self, host, hostname, answer_uris):
        self.host = host
        self.hostname = hostname
        self.probe = host.path("probe")
        self.desktop_calls = host.path("desktop-calls.json")
        fake = ["/usr/bin/python3", FAKE_DESKTOP, "--portal", "--notifications", "--file-manager",
                "--record", self.desktop_calls] + [a for uri in answer_uris for a in ("--answer", uri)]
        script = (
            'hostname "$1"; shift; '
            '"$@" & '
            'sleep 1; '
            'exec xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb "$FERLOX"')
        self.process = host.start(
            ["unshare", "--uts", "sh", "-c", f"exec dbus-run-session -- sh -c '{script}' sh \"$0\" \"$@\"",
             hostname, *fake], label="window")

    def texts(self):
        return netns.scene_texts(self.probe)

    def click(self, text):
        path = os.path.join(self.probe, "click")
        with open(path + ".new", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(path + ".new", path)

    def notifications(self):
        try:
            with open(self.desktop_calls, encoding="utf-8") as f:
                return [c for c in json.load(f) if c["method"] == "Notify"]
        except (OSError, json.JSONDecodeError):
            return []

    def script_errors(self):
        """The QML errors the window printed (a name that does not resolve, a call on
        undefined): each is a part of the screen that silently shows nothing."""
        return [line for line in self.process.stderr_text().splitlines() if QML_ERROR.search(line)]

    def keep_screenshot(self, artifacts, name):
        source = os.path.join(self.probe, "scene.png")
        if os.path.exists(source):
            shutil.copy(source, os.path.join(artifacts, f"{name}.png"))


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.5)
    return condition()


def any_text(window, predicate):
    return any(predicate(text) for text in window.texts())


# A sender that stops between two chunks (paused, canceled, quit): plain chunks of one file
# posted from the first host; nothing on the wire says that no more will come.
CHUNK_SENDER = """
import http.client, os, sys
host, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
chunk, size = 4 << 20, 40 << 20
for offset in range(first * chunk, (first + count) * chunk, chunk):
    connection = http.client.HTTPConnection(host, 40446, timeout=30)
    connection.request("POST", f"/upload-chunk?id=vanishing-sender&name=big.bin&size={size}&offset={offset}",
                       body=os.urandom(chunk))
    answer = connection.getresponse()
    assert answer.status == 200, (answer.status, answer.read())
    answer.read()
    connection.close()
"""


def sender_vanishes(a_host, b, artifacts):
    """Two chunks of a ten-chunk file arrive, then the sender says nothing any more."""
    def send_chunks(first, count):
        result = a_host.run(["/usr/bin/python3", "-c", CHUNK_SENDER, b.host.address, str(first), str(count)])
        check(result.returncode == 0, f"the chunk sender failed: {result.stderr.decode()}")

    send_chunks(0, 2)
    stopped = time.monotonic()
    check(wait_for(lambda: "正在接收 big.bin：20%" in b.texts(), 10),
          f"the receiving window never showed big.bin arriving: {b.texts()}")
    check(wait_for(lambda: "等待发送方…" in b.texts(), STALL_SECONDS + 15),
          "the receiving card does not say that it waits for the sender")
    waited = time.monotonic() - stopped
    check(waited >= STALL_SECONDS - 1, f"waiting shown {waited:.1f} s after the last chunk, before {STALL_SECONDS} s")
    print(f"the receiver showed that it waits {waited:.1f} s after the last chunk")
    texts = b.texts()
    check("等待发送方继续发送 big.bin（已收到 20%）" in texts,
          f"the status line does not say that it waits for the sender: {texts}")
    check(not any("剩余" in t or "B/s" in t for t in texts), f"a rate or time left is still shown: {texts}")
    time.sleep(1.5)  # the screenshot is taken a moment after the texts
    b.keep_screenshot(artifacts, "b-waiting-for-sender")

    # The sender comes back: the receive runs again.
    send_chunks(2, 1)
    check(wait_for(lambda: "正在接收 big.bin：30%" in b.texts() and "等待发送方…" not in b.texts(), 10),
          f"the receive did not run again: {b.texts()}")


def run(ferlox, artifacts):
    with netns.Link(["10.78.0.2/24", "10.78.0.3/24"]) as link:
        a_host, b_host = link.hosts
        photo = a_host.path("photo.jpg")
        with open(photo, "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024 + 17))
        for host in link.hosts:
            host_env = host.env()
            host_env["FERLOX"] = ferlox
            host_env["FERLOX_SCENE_PROBE"] = host.path("probe")
            host_env["LIBGL_ALWAYS_SOFTWARE"] = "1"
            host.env = lambda env=host_env: dict(env)
        a = Window(a_host, "ferlox-a", ["file://" + photo])
        b = Window(b_host, "ferlox-b", [])
        try:
            for window in (a, b):
                check(wait_for(lambda w=window: "附近设备" in w.texts(), WINDOW_UP_SECONDS),
                      f"the window of {window.hostname} did not come up")
            up = time.monotonic()
            both_seen = wait_for(lambda: device_name("ferlox-b") in a.texts()
                                 and device_name("ferlox-a") in b.texts(), SEEN_WITHIN_SECONDS)
            a.keep_screenshot(artifacts, "a-devices")
            b.keep_screenshot(artifacts, "b-devices")
            check(both_seen, f"the windows did not show each other within {SEEN_WITHIN_SECONDS} s")
            print(f"each window showed the other after {time.monotonic() - up:.1f} s")

            a.click("发送")
            received = b_host.path("Downloads", "FerloxReceived", "photo.jpg")
            check(wait_for(lambda: os.path.exists(received) and os.path.getsize(received) == os.path.getsize(photo),
                           ARRIVED_WITHIN_SECONDS), "the photo did not arrive")
            check(filecmp.cmp(photo, received, shallow=False), "the received photo differs")
            history = b_host.path("data", "ferlox", "received_history.json")
            check(wait_for(lambda: os.path.exists(history) and "photo.jpg" in open(history, encoding="utf-8").read(), 10),
                  "the photo is not in the receiver's history")
            check(wait_for(lambda: len(b.notifications()) >= 1, 10), "no notification on the receiving desktop")
            time.sleep(2)
            notes = b.notifications()
            check(len(notes) == 1 and notes[0]["summary"] == "已收到 photo.jpg",
                  f"expected one notification for photo.jpg, got {notes}")
            check(notes[0]["body"] == "来自 " + device_name("ferlox-a"), f"the notification names no device: {notes}")
            check(wait_for(lambda: "已接收 photo.jpg" in b.texts(), 5),
                  f"the receiver's status line did not follow the file to its end: {b.texts()}")
            check(any_text(b, lambda t: t.startswith(device_name("ferlox-a") + " · ") and " / " in t),
                  f"the receiver's queue does not name the sending device: {b.texts()}")
            a.keep_screenshot(artifacts, "a-sent")
            b.keep_screenshot(artifacts, "b-received")
            sender_vanishes(a_host, b, artifacts)
            for window in (a, b):
                errors = window.script_errors()
                check(not errors, f"{window.hostname} printed QML errors:\n" + "\n".join(errors))
            return 0
        except Failure:
            for window in (a, b):
                print(f"--- scene of {window.hostname}:\n" + "\n".join(window.texts()))
            link.print_processes()
            raise


def main_of(run, argv=None):
    """The command line of a window test: runs run(ferlox, artifacts) under the deadline, or
    skips where the machine lacks namespaces or the display tools; gives the exit code."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--ferlox", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--deadline", type=int, default=200)
    args = parser.parse_args(argv)
    if (code := netns.preflight()) is not None:
        return code
    for tool in ("xvfb-run", "dbus-run-session", "unshare"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is missing")
            return netns.SKIP
    os.makedirs(args.artifacts, exist_ok=True)
    netns.install_deadline(args.deadline)
    try:
        return run(os.path.abspath(args.ferlox), args.artifacts)
    except Failure as e:
        print(f"FAIL: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main_of(run))
