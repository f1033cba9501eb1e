#!/usr/bin/env python3
"""What discovery loads cost the window: CPU and memory of `ferlox` under announcements.

The real window (under Xvfb, software OpenGL) runs in one network namespace; a second
namespace on the same link sends the loads to its discovery port, each to a fresh window:
  a  241 devices announcing every 3 s (distinct ids, each from an address of its own)
  b  20 devices renaming themselves every 100 ms (each from an address of its own)
  c  241 devices with names of 60 kB, every 3 s (each from an address of its own)
  d  8,000 announcements/s for 5 s from one address (a new id each)
After each load a device that was not there announces itself every second: is it shown on
the screen (read from the scene, FERLOX_SCENE_PROBE), and how soon? A window that stopped
reading its socket never shows it. Printed per load: the window's CPU % over the load (from
/proc/<pid>/stat), its resident memory before the load, its peak (VmHWM) at the load's end
and its resident memory 10 s after the load. --other BUILD_DIR measures a second build the same way in the same run. Needs root.
  sudo bench/discovery_load.py [--build build] [--other BUILD_DIR] [--seconds 20] [--loads abcd]
"""
import argparse
import os
import re
import shutil
import socket
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import netns  # noqa: E402

PORT = 40445
SUBNET = "10.77.9"
WINDOW = f"{SUBNET}.2"
SENDER = f"{SUBNET}.3"
# The sender's extra addresses, one per announcing device of loads a and c.
DEVICE_ADDRESSES = [f"{SUBNET}.{i}" for i in range(10, 251)]
NEW_DEVICE_ADDRESS = f"{SUBNET}.251"  # an address no load used
NEW_DEVICE_NAME = "A new device"  # sorts before every other name: the first card
WINDOW_UP_SECONDS = 90
NEW_DEVICE_SECONDS = 20
SETTLE_SECONDS = 10
TICKS = os.sysconf("SC_CLK_TCK")


def announcement(device_id, name):
    # The members in the order a Ferlox peer writes them; the name escaped as JSON would.
    name = name.replace("\\", "\\\\").replace('"', '\\"')
    return (f'{{"app":"ferlox","version":1,"deviceId":"{device_id}","name":"{name}",'
            f'"platform":"linux","port":40446}}').encode()


# ---- the sending side (runs inside the sender's namespace) ------------------------------

def socket_from(address):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, 0))
    return s


def paced(total_seconds, per_second, send):
    """Calls send(i) per_second times a second, evenly, for total_seconds."""
    start = time.monotonic()
    sent = 0
    while True:
        now = time.monotonic() - start
        if now >= total_seconds:
            return sent
        due = int(now * per_second) + 1
        while sent < due:
            send(sent)
            sent += 1
        time.sleep(min(0.005, max(0.0, due / per_second - now)))


def send_load(load, seconds, target):
    destination = (target, PORT)
    sent = 0
    if load in ("a", "c"):
        sockets = [socket_from(address) for address in DEVICE_ADDRESSES]
        long_name = "x" * 60000 if load == "c" else ""
        payloads = [announcement(f"device-{i:03d}", f"Device {i:03d} {long_name}".rstrip())
                    for i in range(len(sockets))]
        n = len(sockets)
        paced(seconds, n / 3.0, lambda i: sockets[i % n].sendto(payloads[i % n], destination))
    elif load == "b":
        sockets = [socket_from(address) for address in DEVICE_ADDRESSES[:20]]
        sent = paced(seconds, 20 / 0.1, lambda i: sockets[i % 20].sendto(
            announcement(f"renaming-{i % 20:02d}", f"Renaming {i % 20:02d} take {i // 20}"), destination))
    elif load == "d":
        s = socket_from(SENDER)
        sent = paced(5, 8000, lambda i: s.sendto(announcement(f"flood-{i:05d}", f"flood {i:05d}"), destination))
    print(f"LOAD-DONE {sent}", flush=True)
    # Then a device that was not there before starts and announces itself, as a live one
    # does every few seconds (every second here), until the measuring side stops it.
    late = socket_from(NEW_DEVICE_ADDRESS)
    paced(NEW_DEVICE_SECONDS, 1.0, lambda i: late.sendto(announcement("new-device", NEW_DEVICE_NAME), destination))


# ---- the measuring side ------------------------------------------------------------------

def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime, all threads


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def find_window_pid(executable, namespace):
    """The pid of the running executable inside the namespace (the window's process)."""
    wanted = os.stat(f"/run/netns/{namespace}").st_ino
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if (os.path.realpath(f"/proc/{entry}/exe") == executable
                    and os.stat(f"/proc/{entry}/ns/net").st_ino == wanted):
                return int(entry)
        except OSError:
            continue
    return None


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


class Window:
    """A fresh window: a home of its own (no remembered devices, no settings), its own
    session bus and virtual display."""

    def __init__(self, host, ferlox, label):
        home = host.path(label)
        shutil.rmtree(home, ignore_errors=True)  # a load measured again starts afresh too
        self.probe = os.path.join(home, "probe")
        env = netns.Host.env(host)
        for key, sub in (("HOME", ""), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")):
            env[key] = os.path.join(home, sub)
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        os.makedirs(self.probe, exist_ok=True)
        env.update({"LIBGL_ALWAYS_SOFTWARE": "1", "FERLOX_SCENE_PROBE": self.probe})
        host.env = lambda env=env: dict(env)
        self.process = host.start(
            ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
             "env", "QT_QPA_PLATFORM=xcb", ferlox], label=label)
        self.pid = None
        if wait_for(lambda: os.path.exists(os.path.join(self.probe, "scene.txt")), WINDOW_UP_SECONDS):
            self.pid = find_window_pid(ferlox, host.namespace)

    def texts(self):
        return netns.scene_texts(self.probe)

    def close(self):
        if self.pid:
            try:
                os.kill(self.pid, 15)
                wait_for(lambda: not os.path.exists(f"/proc/{self.pid}"), 10)
                if os.path.exists(f"/proc/{self.pid}"):
                    os.kill(self.pid, 9)
            except ProcessLookupError:
                pass
        self.process.stop()


def measure(link, ferlox, load, seconds, label):
    window_host, sender_host = link.hosts
    window = Window(window_host, ferlox, f"{label}-{load}")
    try:
        if not window.pid:
            return {"error": "window did not come up"}
        time.sleep(3)  # start-up work done
        before_kib = status_kib(window.pid, "VmRSS")
        ticks, started = cpu_ticks(window.pid), time.monotonic()
        sender = sender_host.start([sys.executable, os.path.abspath(__file__), "--send", load,
                                    "--seconds", str(seconds), "--target", WINDOW], f"send-{label}-{load}")
        result = {}
        done = sender.wait_for_line(lambda text: text.startswith("LOAD-DONE"), seconds + 60)
        load_end = done[1] if done else time.monotonic()
        result["cpu"] = 100.0 * (cpu_ticks(window.pid) - ticks) / TICKS / (load_end - started)
        result["peak"] = status_kib(window.pid, "VmHWM")
        appeared = wait_for(lambda: NEW_DEVICE_NAME in window.texts(), NEW_DEVICE_SECONDS)
        result["new device"] = (f"new device shown after {time.monotonic() - load_end:.1f} s"
                                if appeared else f"new device not shown in {NEW_DEVICE_SECONDS} s")
        sender.stop()
        time.sleep(max(0.0, load_end + SETTLE_SECONDS - time.monotonic()))
        result["before"] = before_kib
        result["settled"] = status_kib(window.pid, "VmRSS")
        result["alive"] = os.path.exists(f"/proc/{window.pid}")
        if load == "b" and done:
            # The newest rename the cards show at the end.
            takes = [int(m.group(1)) for text in window.texts() if (m := re.search(r"Renaming \d+ take (\d+)", text))]
            last_take = int(done[2].split()[1]) // 20 - 1
            result["renames"] = f"; cards show take {max(takes) if takes else 'none'} of {last_take}"
        return result
    finally:
        window.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--other", help="a second build folder, measured the same way")
    parser.add_argument("--seconds", type=int, default=20, help="length of each load")
    parser.add_argument("--loads", default="abcd")
    parser.add_argument("--send", help=argparse.SUPPRESS)
    parser.add_argument("--target", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.send:
        send_load(args.send, args.seconds, args.target)
        return

    builds = [("this", os.path.abspath(args.build))]
    if args.other:
        builds.append(("other", os.path.abspath(args.other)))
    for _, build in builds:
        if not os.path.exists(os.path.join(build, "launcher", "ferlox")):
            raise SystemExit(f"no launcher in {build}/launcher/ferlox")
    netns.require_support()
    names = {"a": "241 devices / 3 s", "b": "20 renaming / 100 ms", "c": "241 x 60 kB names",
             "d": "8,000/s x 5 s from one address"}
    with netns.Link([f"{WINDOW}/24", f"{SENDER}/24"]) as link:
        for address in DEVICE_ADDRESSES + [NEW_DEVICE_ADDRESS]:
            link.hosts[1].ip("addr", "add", f"{address}/24", "dev", "eth0")
        print(f"{'load':32} {'build':6} {'CPU %':>6} {'RSS before':>11} {'peak':>9} {'settled':>9}  notes")
        for load in args.loads:
            for label, build in builds:
                ferlox = os.path.realpath(os.path.join(build, "launcher", "ferlox"))
                r = measure(link, ferlox, load, args.seconds, label)
                if "error" in r:
                    print(f"{names[load]:32} {label:6} {r['error']}", flush=True)
                    continue
                notes = r.get("new device", "") + r.get("renames", "")
                if not r["alive"]:
                    notes += " (the window ended)"
                print(f"{names[load]:32} {label:6} {r['cpu']:6.1f} {r['before'] / 1024:8.1f} MB"
                      f" {r['peak'] / 1024:6.1f} MB {r['settled'] / 1024:6.1f} MB  {notes}", flush=True)


if __name__ == "__main__":
    main()
