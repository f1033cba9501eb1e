#!/usr/bin/env python3
"""The window started beside a receiver that already runs without it (`ferlox-cli receive`,
as the user service runs it, with the same HOME), on one host of two in network namespaces.

1. The window cannot bind the transfer port; it asks the port's /health, finds a Ferlox
   receiver and says so: "后台接收服务正在运行，本窗口用它接收文件" with the command that
   stops the service, and no "无法启动文件接收服务" error.
2. Files still arrive: `ferlox-cli send` from the other host lands byte-identical in the
   shared receive folder, taken by the receiver that runs without the window.
3. The window still sends: 发送 on the other host's card (the fake portal answers with a
   photo) delivers the photo to the other host.
4. Only the receiver without the window holds TCP port 40446 on the host.
5. The window's history lists the file that receiver received (both write one history).

A screenshot of the window is kept in --artifacts. Exit codes: 0 passed, 1 failed,
77 skipped (not root, no namespaces, or the display tools missing).
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402
from window_e2e import WINDOW_UP_SECONDS, Window, device_name, main_of, wait_for  # noqa: E402

NOTE = "后台接收服务正在运行，本窗口用它接收文件"
STOP_COMMAND = "systemctl --user stop ferlox-receive.service"
RECEIVER_ERROR = "无法启动文件接收服务"
NOTE_WITHIN_SECONDS = 15      # after the window is up: one refused bind and one /health
SEEN_WITHIN_SECONDS = 20
ARRIVED_WITHIN_SECONDS = 60

Failure = netns.Failure
check = netns.check


def listeners_on_transfer_port(host):
    """The programs listening on TCP port 40446 in host, as ss names them."""
    result = host.run(["ss", "-Hltnp", "sport = :40446"])
    return result.stdout.decode()


def keep_fresh_screenshot(window, artifacts, name):
    """Keeps the window's next grab of its scene (the probe grabs every few seconds)."""
    png = os.path.join(window.probe, "scene.png")
    asked = time.time()
    check(wait_for(lambda: os.path.exists(png) and os.path.getmtime(png) > asked, 15), "the window grabbed no new scene")
    window.keep_screenshot(artifacts, name)


def run(ferlox, artifacts, cli):
    with netns.Link(["10.80.0.2/24", "10.80.0.3/24"]) as link:
        home_host, other_host = link.hosts
        host_env = home_host.env()
        host_env["FERLOX"] = ferlox
        host_env["FERLOX_SCENE_PROBE"] = home_host.path("probe")
        host_env["LIBGL_ALWAYS_SOFTWARE"] = "1"
        home_host.env = lambda env=host_env: dict(env)

        inbox = home_host.path("Downloads", "FerloxReceived")
        background = netns.start_receiver(home_host, cli, inbox, "background")
        other_inbox = other_host.path("inbox")
        other = netns.start_receiver(other_host, cli, other_inbox, "other")
        photo = netns.random_file(home_host.path("photo.jpg"), 2 * 1024 * 1024 + 5)
        window = Window(home_host, "ferlox-home", ["file://" + photo])
        try:
            check(wait_for(lambda: "附近设备" in window.texts(), WINDOW_UP_SECONDS), "the window did not come up")
            check(wait_for(lambda: NOTE in window.texts(), NOTE_WITHIN_SECONDS),
                  f"the window does not say that the running receiver receives: {window.texts()}")
            texts = window.texts()
            check(STOP_COMMAND in texts, f"the window does not say how to stop the service: {texts}")
            check(not any(RECEIVER_ERROR in t for t in texts), f"the window shows a receiver error: {texts}")
            listening = listeners_on_transfer_port(home_host)
            check('(("ferlox-cli"' in listening and '(("ferlox"' not in listening,
                  f"port 40446 is not held by the receiver without the window alone: {listening}")

            # Files arrive through the receiver without the window.
            pushed = netns.random_file(other_host.path("report.pdf"), 3 * 1024 * 1024 + 1)
            send = other_host.start([cli, "send", home_host.address, pushed, "--json"], "send")
            code = netns.wait_exit(send, ARRIVED_WITHIN_SECONDS)
            check(code == 0, f"send to the host with the window exited with {code}: {send.stderr_text()}")
            arrived = os.path.join(inbox, "report.pdf")
            check(os.path.exists(arrived) and netns.same_content(pushed, arrived),
                  "the pushed file did not arrive byte-identical in the shared receive folder")

            # The window still sends.
            check(wait_for(lambda: any(t.startswith("Ferlox Linux") and t != device_name("ferlox-home")
                                       for t in window.texts()), SEEN_WITHIN_SECONDS),
                  f"the window does not list the other host: {window.texts()}")
            keep_fresh_screenshot(window, artifacts, "beside-receiver")
            window.click("发送")
            sent = os.path.join(other_inbox, "photo.jpg")
            check(wait_for(lambda: os.path.exists(sent) and os.path.getsize(sent) == os.path.getsize(photo),
                           ARRIVED_WITHIN_SECONDS), "the window's send did not arrive")
            check(netns.same_content(photo, sent), "the photo the window sent differs")
            check(wait_for(lambda: any("photo.jpg" in t for t in window.texts()), 10), f"the queue does not show the send: {window.texts()}")
            check(NOTE in window.texts(), "the note went away")
            keep_fresh_screenshot(window, artifacts, "beside-receiver-sent")
            # The history the receiver without the window wrote, as the window shows it.
            window.click("history")
            check(wait_for(lambda: {"存储占用", "report.pdf"} <= set(window.texts()), 10),
                  f"the window's history does not list what the other receiver received: {window.texts()}")
            keep_fresh_screenshot(window, artifacts, "beside-receiver-history")
            for process in (background, other):
                check(process.stop() == 0, f"a receiver did not stop cleanly: {process.stderr_text()}")
            print("the window used the running receiver, said so, and sent a file")
            return 0
        except Failure:
            window.keep_screenshot(artifacts, "beside-receiver-failed")
            print("--- scene:\n" + "\n".join(window.texts()))
            link.print_processes()
            raise


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    args, rest = parser.parse_known_args()
    cli = os.path.abspath(args.cli)
    return main_of(lambda ferlox, artifacts: run(ferlox, artifacts, cli), rest)


if __name__ == "__main__":
    sys.exit(main())
