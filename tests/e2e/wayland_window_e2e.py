#!/usr/bin/env python3
"""The window under Wayland: Debian's weston with its headless backend (pixman renderer) on a
private XDG_RUNTIME_DIR and session bus, `ferlox` with QT_QPA_PLATFORM=wayland (Qt's plug-in
only: no X display is there to fall back to), in a network namespace of its own.

1. The home screen shows (附近设备 and this device's address, read from the scene through
   FERLOX_SCENE_PROBE); the window's own grab of its scene is kept as wayland-home.png.
2. A second `ferlox` started with an activation token (as a desktop starts it) asks the
   first to raise its window and exits 0 within SECOND_EXIT_SECONDS; the first alone holds
   the transfer port, and its window still draws.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, no namespaces, weston or dbus-daemon
missing).
"""

import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402
from window_e2e import WINDOW_UP_SECONDS, main_of, wait_for  # noqa: E402

COMPOSITOR_UP_SECONDS = 15
SECOND_EXIT_SECONDS = 10    # the second copy asks over the bus and ends; no window of its own
SOCKET = "ferlox-wayland-0"

Failure = netns.Failure
check = netns.check


def run(ferlox, artifacts):
    with netns.Link(["10.81.0.2/24"]) as link:
        (host,) = link.hosts
        runtime = tempfile.mkdtemp(prefix="ferlox-wayland-")  # 0700, as Wayland wants it
        probe = host.path("probe")
        env = host.env()
        env.pop("DISPLAY", None)
        env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=SOCKET, QT_QPA_PLATFORM="wayland",
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={runtime}/bus", LIBGL_ALWAYS_SOFTWARE="1",
                   # The headless backend has no seat; Qt 6.4's Wayland text-input context then
                   # crashes as the first text field is made (QWaylandInputDevice::textInput on
                   # no device). A desktop always has a seat; here the compose input context
                   # stands in.
                   QT_IM_MODULE="compose")
        host.env = lambda: dict(env)
        try:
            bus = host.start(["dbus-daemon", "--session", "--nofork", f"--address=unix:path={runtime}/bus"], "bus")
            compositor = host.start(["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={SOCKET}",
                                     "--width=1280", "--height=800", "--idle-time=0", "--no-config"], "weston")
            check(wait_for(lambda: os.path.exists(os.path.join(runtime, SOCKET))
                           and os.path.exists(os.path.join(runtime, "bus")), COMPOSITOR_UP_SECONDS),
                  f"weston or the session bus did not start: {compositor.stderr_text()[-2000:]}{bus.stderr_text()}")

            first = host.start(["env", f"FERLOX_SCENE_PROBE={probe}", ferlox], "first")
            check(wait_for(lambda: "附近设备" in netns.scene_texts(probe) and "10.81.0.2" in netns.scene_texts(probe),
                           WINDOW_UP_SECONDS),
                  f"the home screen did not show under Wayland: {netns.scene_texts(probe)}\n{first.stderr_text()[-3000:]}")
            check(wait_for(lambda: os.path.exists(os.path.join(probe, "scene.png")), 10), "no grab of the scene")
            time.sleep(3)  # the next grab shows the settled screen
            shutil.copy(os.path.join(probe, "scene.png"), os.path.join(artifacts, "wayland-home.png"))
            print(f"the home screen showed under Wayland; screenshot {os.path.join(artifacts, 'wayland-home.png')}")

            started = time.monotonic()
            second = host.start(["env", "XDG_ACTIVATION_TOKEN=token-from-the-desktop", ferlox], "second")
            code = netns.wait_exit(second, SECOND_EXIT_SECONDS)
            took = time.monotonic() - started
            check(code == 0, f"the second copy exited with {code}: {second.stderr_text()[-2000:]}")
            check("raising its window" in second.stderr_text() and "did not answer" not in second.stderr_text(),
                  f"the second copy did not have the first raise its window: {second.stderr_text()[-2000:]}")
            print(f"figure: the second copy ended {took:.2f} s after its start")
            # The second copy is gone (so is any window it could have opened); the first holds
            # the port alone.
            listening = host.run(["ss", "-Hltnp", "sport = :40446"]).stdout.decode()
            holders = set(re.findall(r"pid=(\d+),", listening))
            check(holders == {str(first.popen.pid)},
                  f"the transfer port is not held by the first copy alone: {listening}")
            check(first.popen.poll() is None, f"the first copy ended: {first.stderr_text()[-2000:]}")
            before = os.path.getmtime(os.path.join(probe, "scene.txt"))
            check(wait_for(lambda: os.path.getmtime(os.path.join(probe, "scene.txt")) > before, 5)
                  and "附近设备" in netns.scene_texts(probe), "the first window stopped drawing")
            return 0
        except Failure:
            print("--- scene:\n" + "\n".join(netns.scene_texts(probe)))
            link.print_processes()
            raise
        finally:
            for process in reversed(host.processes):
                process.stop()
            shutil.rmtree(runtime, ignore_errors=True)


def main():
    if shutil.which("weston") is None or shutil.which("dbus-daemon") is None:
        print("SKIP: weston or dbus-daemon is missing")
        return netns.SKIP
    return main_of(run)


if __name__ == "__main__":
    sys.exit(main())
