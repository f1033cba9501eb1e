#!/usr/bin/env python3
"""The window's program running in the background: `ferlox` under a virtual display with its
own desktop session bus (a stand-in notification server and tray watcher on it) in one
network namespace, ferlox-cli in another.

1. Tray and closing with 关闭窗口后在后台继续接收 on (the default): the tray item registers
   and its menu has 打开 Ferlox, 接收目录, 暂停接收, 退出. Closing the window unmaps it and
   tells once that Ferlox keeps running; /health still answers on 40446 and a file pushed
   from the other namespace arrives byte-identical with one notification. Clicking that
   notification shows the hidden window at the history; its button shows the file in the
   file manager. 暂停接收 makes /health stop answering, 恢复接收 brings it back; 退出 ends
   the program and frees the port. The tray's real menu under its icon is drawn by the
   program into screens/tray-menu.png (the icon idle, receiving and paused beside it).
2. With the setting off, closing ends the program within 2 s and frees the port.
3. `ferlox --background` runs with no window mapped, `ferlox --quit` ends it (exit 0), and
   `ferlox --quit` with none running exits non-zero with a message.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, no namespaces, or display tools missing).
"""

import argparse
import filecmp
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402
from slow_link_e2e import shape, unshape  # noqa: E402
from window_e2e import wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_DESKTOP = os.path.join(HERE, "..", "unit", "fake_desktop.py")
TRAY_MENU = os.path.join(HERE, "tray_menu.py")
WINDOW_UP_SECONDS = 60      # start-up under software OpenGL on a loaded machine
ENDED_WITHIN_SECONDS = 2    # closing with the setting off ends the program within this
PORT = 40446
PUSH_RATE = "4mbit"         # the push then takes about 4 s

check = netns.check
Failure = netns.Failure


class Session:
    """One desktop session in a host: session bus with the stand-ins, virtual display, and
    `ferlox` with the given arguments. The session's addresses are written to a file, so
    that commands can later run in it (a second `ferlox`, `ferlox --quit`, the tray's menu)."""

    def __init__(self, host, ferlox, name, args=()):
        self.host = host
        self.ferlox = ferlox
        self.folder = host.path(name)
        os.makedirs(self.folder, exist_ok=True)
        self.probe = os.path.join(self.folder, "probe")
        self.record = os.path.join(self.folder, "desktop-calls.json")
        self.addresses = os.path.join(self.folder, "session.env")
        inner = os.path.join(self.folder, "inner.sh")
        with open(inner, "w", encoding="utf-8") as f:
            f.write(f'printf "DISPLAY=%s\\nXAUTHORITY=%s\\nDBUS_SESSION_BUS_ADDRESS=%s\\n" '
                    f'"$DISPLAY" "$XAUTHORITY" "$DBUS_SESSION_BUS_ADDRESS" > {self.addresses}.new\n'
                    f'mv {self.addresses}.new {self.addresses}\n'
                    f'exec env QT_QPA_PLATFORM=xcb FERLOX_SCENE_PROBE={self.probe} {ferlox} {" ".join(args)}\n')
        outer = os.path.join(self.folder, "outer.sh")
        with open(outer, "w", encoding="utf-8") as f:
            f.write(f'/usr/bin/python3 {FAKE_DESKTOP} --notifications --file-manager --tray-watcher '
                    f'--record {self.record} &\n'
                    # The stand-ins are up once their last name is claimed.
                    'for i in $(seq 100); do\n'
                    '  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus '
                    'org.freedesktop.DBus.NameHasOwner string:org.ferlox.TestDesktop 2>/dev/null '
                    '| grep -q true && break\n'
                    '  sleep 0.1\n'
                    'done\n'
                    f'exec xvfb-run -a -s "-screen 0 1280x800x24" sh {inner}\n')
        env = host.env()
        env["LIBGL_ALWAYS_SOFTWARE"] = "1"
        host.env = lambda env=env: dict(env)
        self.process = host.start(["dbus-run-session", "--", "sh", outer], label=name)

    def _environment(self):
        with open(self.addresses, encoding="utf-8") as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)

    def run(self, argv, timeout=30):
        """argv in this session (its bus and display), in the host's namespace."""
        env = [f"{k}={v}" for k, v in self._environment().items()]
        return subprocess.run(["ip", "netns", "exec", self.host.namespace, "env", *env, *argv],
                              env=self.host.env(), capture_output=True, timeout=timeout)

    def texts(self):
        return netns.scene_texts(self.probe)

    def is_up(self):
        return os.path.exists(self.addresses) and "附近设备" in self.texts()

    def close_window(self):
        """Closes the window as its close button would; returns when it was closed (epoch s)."""
        result = os.path.join(self.probe, "close.result")
        if os.path.exists(result):
            os.remove(result)
        with open(os.path.join(self.probe, "close"), "w", encoding="utf-8"):
            pass
        check(wait_for(lambda: os.path.exists(result) and os.path.getsize(result) > 0, 10), "the window was not closed")
        with open(result, encoding="utf-8") as f:
            return int(f.read().strip()) / 1000

    def window_state(self):
        """"viewable", "unmapped" or "none" (no main window on the display). The main window
        is the one named Ferlox with the program's class; the application's own 1x1 helper
        window carries the name too, without a class."""
        tree = self.run(["xwininfo", "-root", "-tree"])
        ids = [line.split()[0] for line in tree.stdout.decode(errors="replace").splitlines()
               if '"Ferlox": ("ferlox" "ferlox")' in line]
        if tree.returncode != 0 or not ids:
            return "none"
        answer = self.run(["xwininfo", "-id", ids[0]])
        return "viewable" if b"IsViewable" in answer.stdout else "unmapped"

    def calls(self, method):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [c for c in json.load(f) if c["method"] == method]
        except (OSError, json.JSONDecodeError):
            return []

    def tray(self, *args):
        return self.run(["/usr/bin/python3", TRAY_MENU, self.record, *args])

    def menu_labels(self):
        answer = self.tray("labels")
        return json.loads(answer.stdout) if answer.returncode == 0 else None

    def tray_tooltip(self):
        answer = self.tray("tooltip")
        return " ".join(json.loads(answer.stdout)) if answer.returncode == 0 else ""

    def click_tray(self, label):
        answer = self.tray("click", label)
        check(answer.returncode == 0, f"the tray's {label} could not be clicked: {answer.stderr.decode()}")

    def keep_screenshot(self, artifacts, name):
        source = os.path.join(self.probe, "scene.png")
        if os.path.exists(source):
            shutil.copy(source, os.path.join(artifacts, f"{name}.png"))

    def fresh_screenshot(self, artifacts, name):
        """Keeps the first screenshot the probe takes from now on."""
        source = os.path.join(self.probe, "scene.png")
        since = os.path.getmtime(source) if os.path.exists(source) else 0
        check(wait_for(lambda: os.path.exists(source) and os.path.getmtime(source) > since, 10),
              f"no screenshot for {name}")
        self.keep_screenshot(artifacts, name)

    def draw_tray(self, state):
        """The program's drawing of its tray (menu under the icon) and of the icon in this
        state; returns the menu's entries as it drew them."""
        result = os.path.join(self.probe, "tray.result")
        if os.path.exists(result):
            os.remove(result)
        with open(os.path.join(self.probe, "tray"), "w", encoding="utf-8") as f:
            f.write(state)
        check(wait_for(lambda: os.path.exists(result) and os.path.getsize(result) > 0, 10), "the tray was not drawn")
        with open(result, encoding="utf-8") as f:
            check(f.read().strip() == "saved", "the tray's pictures were not saved")
        with open(os.path.join(self.probe, "tray-menu.txt"), encoding="utf-8") as f:
            return [line for line in f.read().splitlines() if line]

    def keep_tray(self, screens, menu_name, state):
        for source, name in (("tray-menu.png", menu_name), (f"tray-icon-{state}.png", f"tray-icon-{state}.png")):
            path = os.path.join(self.probe, source)
            width, height = png_size(path)
            # A menu of four entries under the panel; an icon at twice the panel's size.
            check(width >= 48 and height >= 48, f"{source} is {width}x{height}")
            shutil.copy(path, os.path.join(screens, name))

    def invoke_notification_action(self, notification_id, key):
        answer = self.run(["dbus-send", "--session", "--print-reply", "--dest=org.ferlox.TestDesktop",
                           "/org/ferlox/TestDesktop", "org.ferlox.TestDesktop.InvokeAction",
                           f"uint32:{notification_id}", f"string:{key}"])
        check(answer.returncode == 0, f"the notification's {key} could not be invoked: {answer.stderr.decode()}")


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    check(header[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    return struct.unpack(">II", header[16:24])


def health_answers(host, address):
    answer = host.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "2",
                       f"http://{address}:{PORT}/health"])
    return answer.stdout == b"200"


def port_free(host):
    """Whether the receiver's port can be bound again in the host."""
    code = ("import socket; s = socket.socket(); "
            "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); "
            f"s.bind(('0.0.0.0', {PORT}))")
    return host.run(["/usr/bin/python3", "-c", code]).returncode == 0


def wait_up(session):
    check(wait_for(session.is_up, WINDOW_UP_SECONDS), f"the window did not come up: {session.process.stderr_text()}")


def write_settings(host, settings):
    folder = host.path("data", "ferlox")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "background.json"), "w", encoding="utf-8") as f:
        json.dump(settings, f)


def closed_keeps_receiving(ferlox, cli, a, b, artifacts, screens):
    session = Session(b, ferlox, "kept")
    wait_up(session)
    check(wait_for(lambda: session.menu_labels() is not None, 15), "no tray item registered its menu")
    labels = session.menu_labels()
    check(labels == ["打开 Ferlox", "接收目录", "暂停接收", "退出"], f"the tray's menu: {labels}")
    drawn = session.draw_tray("idle")
    check(drawn == labels, f"the drawn menu {drawn} is not the one the tray shows {labels}")
    session.keep_tray(screens, "tray-menu.png", "idle")
    session.keep_screenshot(artifacts, "background-window")

    session.close_window()
    check(wait_for(lambda: session.window_state() == "unmapped", 10),
          f"the closed window is still mapped: {session.window_state()}")
    check(wait_for(lambda: len(session.calls("Notify")) == 1, 10), "no notification that Ferlox keeps running")
    notice = session.calls("Notify")[0]
    check(notice["summary"] == "Ferlox 仍在后台运行" and "托盘" in notice["body"], f"the notice: {notice}")
    check(session.process.popen.poll() is None, "the program ended when its window closed")
    check(health_answers(a, b.address), "/health does not answer with the window closed")

    pushed = a.path("pushed.bin")
    netns.random_file(pushed, 2 * 1024 * 1024 + 5)
    # Slowed down, so that the tray is seen while the file comes in.
    shape(a, PUSH_RATE)
    send = a.start([cli, "send", b.address, pushed, "--json"], "send")
    check(wait_for(lambda: "正在接收" in session.tray_tooltip(), 10),
          f"the tray does not tell of the file coming in: {session.tray_tooltip()}")
    session.draw_tray("active")
    check("正在接收" in session.tray_tooltip(), "the file had arrived before the tray was drawn")
    session.keep_tray(screens, "tray-menu-active.png", "active")
    check(send.wait(60) == 0, f"the push failed: {send.stderr_text()}")
    unshape(a)
    received = b.path("Downloads", "FerloxReceived", "pushed.bin")
    check(wait_for(lambda: os.path.exists(received) and os.path.getsize(received) == os.path.getsize(pushed), 20),
          "the pushed file did not arrive")
    check(filecmp.cmp(pushed, received, shallow=False), "the received file differs")
    check(wait_for(lambda: len(session.calls("Notify")) >= 2, 10), "no notification of the received file")
    time.sleep(2)
    notes = session.calls("Notify")[1:]
    check(len(notes) == 1 and notes[0]["summary"] == "已收到 pushed.bin", f"expected one receipt notification: {notes}")
    shows_history_and_file(session, notes[0]["id"], received, artifacts)

    # Starting Ferlox again shows the running copy's window; closing hides it again.
    second = session.run([ferlox])
    check(second.returncode == 0, f"the second start failed: {second.stderr.decode(errors='replace')}")
    check(wait_for(lambda: session.window_state() == "viewable", 10),
          f"a second start did not show the hidden window: {session.window_state()}")
    check(session.process.popen.poll() is None, "the running copy ended at the second start")
    session.close_window()
    check(wait_for(lambda: session.window_state() == "unmapped", 10), "the window did not hide again")

    session.click_tray("暂停接收")
    check(wait_for(lambda: not health_answers(a, b.address), 10), "/health still answers after 暂停接收")
    check(wait_for(lambda: (session.menu_labels() or [])[2:3] == ["恢复接收"], 5), "the menu does not offer 恢复接收")
    check(session.draw_tray("paused")[2:3] == ["恢复接收"], "the drawn menu does not offer 恢复接收")
    session.keep_tray(screens, "tray-menu-paused.png", "paused")
    session.click_tray("恢复接收")
    check(wait_for(lambda: health_answers(a, b.address), 10), "/health does not answer after 恢复接收")

    session.click_tray("退出")
    netns.wait_exit(session.process, 15)
    check(wait_for(lambda: port_free(b), 5), "the port is still taken after 退出")
    print("closed window kept receiving; the tray paused, resumed and quit")


def shows_history_and_file(session, notification_id, received, artifacts):
    """The receipt notification of a hidden window: clicking it shows the window at the
    history, its button asks the file manager to show the file."""
    session.invoke_notification_action(notification_id, "default")
    check(wait_for(lambda: session.window_state() == "viewable", 10),
          f"clicking the notification did not show the window: {session.window_state()}")
    # The history sheet's own texts (the app bar's history action is named 接收历史 too).
    check(wait_for(lambda: {"存储占用", "清理临时文件", "pushed.bin"} <= set(session.texts()), 10),
          f"the shown window is not at the history: {session.texts()}")
    session.fresh_screenshot(artifacts, "notification-history")
    session.invoke_notification_action(notification_id, "reveal")
    shown = lambda: [urllib.parse.unquote(urllib.parse.urlparse(u).path)
                     for c in session.calls("ShowItems") for u in c["uris"]]
    check(wait_for(lambda: os.path.realpath(received) in map(os.path.realpath, shown()), 10),
          f"the file manager was not asked to show {received}: {shown()}")
    session.close_window()
    check(wait_for(lambda: session.window_state() == "unmapped", 10), "the window did not hide again")


def closing_ends_without_setting(ferlox, b):
    write_settings(b, {"runInBackground": False})
    session = Session(b, ferlox, "ends")
    wait_up(session)
    closed = session.close_window()
    check(wait_for(lambda: port_free(b), 10), "the port is still taken after closing")
    took = time.time() - closed
    netns.wait_exit(session.process, 15)
    print(f"with the setting off, closing freed the port after {took:.1f} s")
    check(took <= ENDED_WITHIN_SECONDS, f"closing took {took:.1f} s to free the port")


def background_start_and_quit(ferlox, a, b):
    write_settings(b, {})
    session = Session(b, ferlox, "background", args=["--background"])
    check(wait_for(lambda: os.path.exists(session.addresses) and health_answers(a, b.address), WINDOW_UP_SECONDS),
          "ferlox --background does not receive")
    time.sleep(2)
    check(session.window_state() != "viewable", "ferlox --background mapped its window")
    answer = session.run([ferlox, "--quit"])
    check(answer.returncode == 0, f"ferlox --quit failed: {answer.stderr.decode()}")
    netns.wait_exit(session.process, 15)
    check(wait_for(lambda: port_free(b), 5), "the port is still taken after --quit")
    none = b.run(["dbus-run-session", "--", ferlox, "--quit"])
    check(none.returncode != 0 and b"not running" in none.stderr,
          f"--quit without a running copy: {none.returncode} {none.stderr.decode()}")
    print("--background mapped no window; --quit ended it; --quit with none running failed")


def run(ferlox, cli, artifacts, screens):
    with netns.Link(["10.79.0.2/24", "10.79.0.3/24"]) as link:
        a, b = link.hosts
        try:
            closed_keeps_receiving(ferlox, cli, a, b, artifacts, screens)
            closing_ends_without_setting(ferlox, b)
            background_start_and_quit(ferlox, a, b)
            return 0
        except Failure:
            link.print_processes()
            raise


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ferlox", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--screens", required=True)
    parser.add_argument("--deadline", type=int, default=200)
    args = parser.parse_args()
    if (code := netns.preflight()) is not None:
        return code
    for tool in ("xvfb-run", "dbus-run-session", "xwininfo", "curl"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is missing")
            return netns.SKIP
    os.makedirs(args.artifacts, exist_ok=True)
    os.makedirs(args.screens, exist_ok=True)
    netns.install_deadline(args.deadline)
    try:
        return run(os.path.abspath(args.ferlox), os.path.abspath(args.cli), args.artifacts, args.screens)
    except Failure as e:
        print(f"FAIL: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
