#!/usr/bin/env python3
"""The systemd user unit ferlox-receive.service, as the package installs it.

1. `systemd-analyze --user verify` accepts the unit without a single complaint (it exits 0
   on many of them, such as a misspelt option or value, so any output fails), and
   `systemd-analyze security --offline` rates its sandbox no worse than EXPOSURE_AT_MOST.
2. The unit runs and receives. A user manager is rarely there where tests run (CI runs as
   root in a container without systemd), so its ExecStartPre and ExecStart lines run as the
   manager would run them: the manager's environment only (HOME, USER, PATH,
   XDG_RUNTIME_DIR, LANG; no XDG_DATA_HOME), no new privileges, the whole file system
   read-only but for the unit's ReadWritePaths, and a /tmp of its own. In a network
   namespace, that receiver is listed by `ferlox-cli devices` on another host, a file sent
   with `ferlox-cli send` arrives byte-identical in ~/Downloads/FerloxReceived and is in the
   history in ~/.local/share/ferlox, and SIGTERM (systemctl stop) ends it with 0, so that
   Restart=on-failure does not start it again.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, no namespaces).
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402

Failure = netns.Failure
check = netns.check

# systemd-analyze security's exposure (0 best, 10 worst) measured for this unit: 2.4.
EXPOSURE_AT_MOST = 3.5
SEEN_WITHIN_SECONDS = 15
STARTED_WITHIN_SECONDS = 15
SENT_WITHIN_SECONDS = 60


def read_unit(path):
    """The unit's settings as (section, key) -> list of values, in file order."""
    settings = {}
    section = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, _, value = line.partition("=")
            settings.setdefault((section, key.strip()), []).append(value.strip())
    return settings


def unit_with_program(unit, cli, folder):
    """A copy of the unit in folder whose ExecStart runs the built ferlox-cli (the unit
    names the program bare, for systemd to find where it is installed)."""
    with open(unit, encoding="utf-8") as f:
        lines = f.read().splitlines(keepends=True)
    starts = [i for i, line in enumerate(lines) if line.startswith("ExecStart=")]
    check(len(starts) == 1, f"the unit has {len(starts)} ExecStart lines")
    program = shlex.split(lines[starts[0]][len("ExecStart="):])[0]
    check(program == "ferlox-cli", f"ExecStart runs {program}, not ferlox-cli from the search path")
    lines[starts[0]] = lines[starts[0]].replace(program, cli, 1)
    copy = os.path.join(folder, os.path.basename(unit))
    with open(copy, "w", encoding="utf-8") as f:
        f.writelines(lines)
    return copy


def analyze(*args):
    runtime = tempfile.mkdtemp(prefix="ferlox-analyze-")
    try:
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        return subprocess.run(["systemd-analyze", "--user", "--man=no", *args], env=env,
                              capture_output=True, text=True, timeout=60)
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


def verify(unit, cli):
    folder = tempfile.mkdtemp(prefix="ferlox-unit-")
    try:
        copy = unit_with_program(unit, cli, folder)
        result = analyze("verify", copy)
        complaints = (result.stdout + result.stderr).strip()
        check(result.returncode == 0 and not complaints,
              f"systemd-analyze verify exited with {result.returncode}:\n{complaints}")
        result = analyze("security", "--offline=yes", copy)
        rating = re.search(r"Overall exposure level for \S+: ([0-9.]+)", result.stdout)
        check(result.returncode == 0 and rating is not None,
              f"systemd-analyze security failed: {result.stdout[-2000:]}{result.stderr}")
        exposure = float(rating.group(1))
        print(f"figure: systemd-analyze security rates the unit's exposure {exposure} (0 best, 10 worst)")
        check(exposure <= EXPOSURE_AT_MOST, f"the unit's sandbox is rated {exposure}, worse than {EXPOSURE_AT_MOST}:"
              f"\n{result.stdout}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def expand(value, home):
    return value.replace("%h", home).replace("%%", "%")


def command_lines(settings, key, home):
    """The argument lists of an Exec line, its "+", "-" and "!" prefixes taken off."""
    lines = []
    for value in settings.get(("Service", key), []):
        argv = shlex.split(expand(value, home))
        argv[0] = argv[0].lstrip("+-!@:")
        lines.append(argv)
    return lines


# The sandbox of the unit's file system settings, inside a mount namespace of its own:
# ReadWritePaths stay writable, every other mount outside /proc, /sys and /dev becomes
# read-only (ProtectSystem=strict), /tmp and /var/tmp are empty and private (PrivateTmp),
# and the program runs without new privileges (NoNewPrivileges).
SANDBOX = r"""
set -eu
mount --make-rprivate /
writable=$1; shift
for path in $writable; do mount --bind "$path" "$path"; done
findmnt -rn -o TARGET,FSTYPE | while read -r target fstype; do
  case "$target" in /proc|/proc/*|/sys|/sys/*|/dev|/dev/*) continue ;; esac
  case "$fstype" in nsfs|proc|sysfs|cgroup|cgroup2) continue ;; esac
  keep=no
  for path in $writable; do [ "$target" = "$path" ] && keep=yes; done
  [ $keep = yes ] || mount -o remount,bind,ro "$target"
done
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs -o mode=1777 tmpfs /var/tmp
exec setpriv --no-new-privs "$@"
"""


def manager_env(home, runtime):
    """What a user manager gives its services (no XDG_*_HOME unless the session set them)."""
    return {"HOME": home, "USER": "root", "LOGNAME": "root", "SHELL": "/bin/sh", "LANG": "C.UTF-8",
            "PATH": "/usr/local/bin:/usr/bin:/bin", "XDG_RUNTIME_DIR": runtime}


def run_unit(unit, cli, work):
    settings = read_unit(unit)
    check(settings.get(("Service", "Restart")) == ["on-failure"], "the unit does not restart on failure")
    for path in (work, cli):
        check(not path.startswith(("/tmp/", "/var/tmp/")),
              f"{path} lies in a folder the unit's private /tmp hides; build outside /tmp")
    with netns.Link(["10.79.0.2/24", "10.79.0.3/24"]) as link:
        sender, receiver_host = link.hosts
        # The unit's HOME lies outside /tmp, which the unit's sandbox replaces.
        home = os.path.join(work, "home")
        shutil.rmtree(home, ignore_errors=True)
        runtime = os.path.join(work, "runtime")
        shutil.rmtree(runtime, ignore_errors=True)
        os.makedirs(runtime, mode=0o700)
        env = manager_env(home, runtime)
        receiver_host.env = lambda: dict(env)

        for argv in command_lines(settings, "ExecStartPre", home):
            result = receiver_host.run(argv)
            check(result.returncode == 0, f"ExecStartPre {argv} failed: {result.stderr.decode()}")
        (start,) = command_lines(settings, "ExecStart", home)
        start[0] = cli
        writable = " ".join(expand(v, home) for value in settings[("Service", "ReadWritePaths")]
                            for v in value.split())
        receiver = receiver_host.start(["unshare", "--mount", "sh", "-c", SANDBOX, "sandbox", writable, *start],
                                       "unit")
        started = receiver.wait_for_line(lambda text: text.startswith("Receiving on port"), STARTED_WITHIN_SECONDS)
        check(started is not None, f"the unit's receiver did not start: {receiver.stderr_text()}")

        # Discovery works from inside the sandbox: another host lists it.
        devices = sender.start([cli, "devices", "--json", "--seconds", str(SEEN_WITHIN_SECONDS)], "devices")
        heard = devices.wait_for_line(
            lambda text: any(d["host"] == receiver_host.address for d in netns.json_list(text, "devices") or []),
            SEEN_WITHIN_SECONDS)
        devices.stop()
        check(heard is not None, f"the unit's receiver was not listed within {SEEN_WITHIN_SECONDS} s")

        source = netns.random_file(sender.path("report.pdf"), 5 * 1024 * 1024 + 3)
        send = sender.start([cli, "send", receiver_host.address, source, "--json"], "send")
        code = netns.wait_exit(send, SENT_WITHIN_SECONDS)
        check(code == 0, f"send exited with {code}: {send.stderr_text()}")
        received = os.path.join(home, "Downloads", "FerloxReceived", "report.pdf")
        check(os.path.exists(received) and netns.same_content(source, received),
              "the file did not arrive byte-identical in ~/Downloads/FerloxReceived")
        code = receiver.stop()
        check(code == 0, f"SIGTERM ended the unit's receiver with {code}: {receiver.stderr_text()}")
        history = os.path.join(home, ".local", "share", "ferlox", "received_history.json")
        with open(history, encoding="utf-8") as f:
            check(any(entry.get("path") == received for entry in json.load(f)),
                  "the received file is not in the history in ~/.local/share/ferlox")
        print("the unit's receiver was listed, received a file and stopped with 0")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--unit", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--deadline", type=int, default=90)
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    if (code := netns.preflight(lambda: verify(args.unit, cli))) is not None:
        return code
    os.makedirs(args.work, exist_ok=True)
    netns.install_deadline(args.deadline)
    try:
        for tool in ("unshare", "setpriv", "findmnt"):
            check(shutil.which(tool) is not None, f"{tool} (util-linux) is missing")
        return run_unit(args.unit, cli, os.path.abspath(args.work))
    except Failure as e:
        print(f"FAIL: {e}")
        return 1


if __name__ == "__main__":
    netns.exit_with(main)
