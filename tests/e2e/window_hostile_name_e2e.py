#!/usr/bin/env python3
"""A device name that looks like markup, through the whole program: one `ferlox` window under
a virtual display in one network namespace, and in another a made-up peer that announces
itself (the UDP announcement) with a name holding an <img> whose address is a TCP listener of
that same peer, a bold tag and a right-to-left override.

The window must show the card with the name as its characters (the override removed, the
tags as text), and nothing may ever connect to the listener: a window that read the name as
rich text would fetch the picture. The test waits LISTEN_AFTER_CARD_SECONDS after the card
appears. A screenshot of the window is kept in --artifacts.

Exit codes: 0 passed, 1 failed, 77 skipped (not root, no namespaces, or tools missing).
"""

import argparse
import base64
import json
import os
import socket
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402
from window_e2e import WINDOW_UP_SECONDS, Window, main_of, wait_for  # noqa: E402

DISCOVERY_PORT = 40445
LISTENER_PORT = 8099           # the picture's address; nothing else is served there
ANNOUNCED_PORT = 40446         # the peer's transfer port: nothing listens, offers are not asked here
SEEN_WITHIN_SECONDS = 20
LISTEN_AFTER_CARD_SECONDS = 10
RTL_OVERRIDE = "\u202e"

Failure = netns.Failure
check = netns.check


def hostile_name(listener):
    return f'<img src="http://{listener}:{LISTENER_PORT}/x.png"><b>{RTL_OVERRIDE}bold</b>'


def run_peer(bind, target):
    """Runs inside the peer's namespace: prints a line for every connection to its listener,
    and announces its hostile name to target every second until stopped."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((bind, LISTENER_PORT))
    listener.listen(16)

    def accept():
        while True:
            connection, sender = listener.accept()
            print(json.dumps({"connection": sender[0]}), flush=True)
            connection.close()

    threading.Thread(target=accept, daemon=True).start()
    # Any 32 bytes make a well-formed key; this peer never encrypts anything.
    public_key = base64.b64encode(os.urandom(32)).decode()
    announcement = json.dumps({"app": "ferlox", "version": 1, "deviceId": str(uuid.uuid4()),
                               "name": hostile_name(bind), "platform": "android", "port": ANNOUNCED_PORT,
                               "fingerprint": "0" * 16, "publicKey": public_key},
                              separators=(",", ":"), ensure_ascii=False).encode()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((bind, DISCOVERY_PORT))
        print(json.dumps({"ready": True}), flush=True)
        while True:
            sock.sendto(announcement, (target, DISCOVERY_PORT))
            time.sleep(1)


def connections(peer):
    return [text for _, text in peer.lines() if '"connection"' in text]


def run(ferlox, artifacts):
    with netns.Link(["10.79.0.2/24", "10.79.0.3/24"]) as link:
        window_host, peer_host = link.hosts
        host_env = window_host.env()
        host_env["FERLOX"] = ferlox
        host_env["FERLOX_SCENE_PROBE"] = window_host.path("probe")
        host_env["LIBGL_ALWAYS_SOFTWARE"] = "1"
        window_host.env = lambda env=host_env: dict(env)

        peer = peer_host.start([sys.executable, os.path.abspath(__file__), "--peer",
                                "--bind", peer_host.address, "--target", window_host.address], "peer")
        check(peer.wait_for_line(lambda text: '"ready"' in text, 10) is not None, "the peer did not start")
        window = Window(window_host, "ferlox-w", [])
        shown = hostile_name(peer_host.address).replace(RTL_OVERRIDE, "")
        try:
            check(wait_for(lambda: "附近设备" in window.texts(), WINDOW_UP_SECONDS), "the window did not come up")
            check(wait_for(lambda: shown in window.texts(), SEEN_WITHIN_SECONDS),
                  f"the window did not show the card named {shown!r}")
            seen = time.monotonic()
            print(f"the card shows {shown!r}")
            time.sleep(LISTEN_AFTER_CARD_SECONDS)
            check(shown in window.texts(), "the card went away")
            window.keep_screenshot(artifacts, "hostile-name")
            check(connections(peer) == [],
                  f"the window connected to the address in the name: {connections(peer)}")
            print(f"no connection to {peer_host.address}:{LISTENER_PORT} in "
                  f"{time.monotonic() - seen:.0f} s after the card appeared")
            return 0
        except Failure:
            window.keep_screenshot(artifacts, "hostile-name-failed")
            print("--- scene:\n" + "\n".join(window.texts()))
            link.print_processes()
            raise


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--peer", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--bind")
    parser.add_argument("--target")
    args, rest = parser.parse_known_args()
    if args.peer:
        run_peer(args.bind, args.target)
        return 0
    return main_of(run, rest)


if __name__ == "__main__":
    sys.exit(main())
