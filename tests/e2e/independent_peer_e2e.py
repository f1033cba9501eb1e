"""A sender written from the protocol alone, with Python's own cryptography, pushes a file
in sealed chunks to `ferlox-cli receive`, loses the receiver half way (SIGKILL), and resumes
from the byte count the restarted receiver reports. The file must arrive byte-identical and
be recorded in the history. This checks the chunk sealing against an independent
implementation of X25519, HKDF-SHA256 and ChaCha20-Poly1305 with the protocol's constants.
"""

import argparse
import hashlib
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netns import check, private_env  # noqa: E402
from protocol_peer import AVAILABLE, Peer  # noqa: E402

if not AVAILABLE:
    print("python3-cryptography is not installed")
    sys.exit(77)

CHUNK = 1024 * 1024


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, path, query, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    target = path + ("?" + urllib.parse.urlencode(query) if query else "")
    conn.request(method, target, body=body,
                 headers={"Content-Type": "application/octet-stream"} if body is not None else {})
    response = conn.getresponse()
    data = response.read()
    conn.close()
    return response.status, data


def start_receiver(cli, folder, port, env):
    process = subprocess.Popen([cli, "receive", "--dir", folder, "--port", str(port), "--json", "--no-discovery"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            status, body = request(port, "GET", "/health", None)
            if status == 200:
                return process, json.loads(body)
        except OSError:
            time.sleep(0.1)
    process.kill()
    raise RuntimeError("receiver did not start")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--deadline", type=float, default=150)
    args = parser.parse_args()
    signal.alarm(int(args.deadline))

    with tempfile.TemporaryDirectory(prefix="ferlox-peer-") as root:
        env = private_env(root)
        folder = os.path.join(root, "in")
        port = free_port()
        data = os.urandom(3 * CHUNK + 12345)
        name = "报告 final.bin"
        transfer = str(uuid.uuid4())
        peer = Peer()
        query = lambda offset: {"id": transfer, "name": name, "size": len(data), "offset": offset,
                                "encrypted": "1", "senderKey": peer.public_text}

        receiver, health = start_receiver(args.cli, folder, port, env)
        check(health["status"] == "ferlox-ok" and len(health["publicKey"]) == 44, f"health: {health}")
        status, body = request(port, "GET", "/upload-status", {"id": transfer, "name": name, "size": len(data)})
        check((status, body) == (200, b"0"), f"upload-status: {status} {body!r}")

        for offset in (0, CHUNK):
            status, body = request(port, "POST", "/upload-chunk", query(offset),
                                   peer.seal(health["publicKey"], transfer, offset, data[offset:offset + CHUNK]))
            check(status == 200, f"upload-chunk: {status} {body!r}")

        # A chunk sealed for another offset is refused and changes nothing.
        status, body = request(port, "POST", "/upload-chunk", query(2 * CHUNK),
                               peer.seal(health["publicKey"], transfer, 0, data[2 * CHUNK:3 * CHUNK]))
        check(status == 500 and b"SecretBox has wrong message authentication code (MAC)" in body,
              f"misplaced chunk: {status} {body!r}")

        receiver.send_signal(signal.SIGKILL)
        receiver.wait()

        # A new run has a new key pair; the partial file is where the last run left it.
        receiver, health = start_receiver(args.cli, folder, port, env)
        status, body = request(port, "GET", "/upload-status", {"id": transfer, "name": name, "size": len(data)})
        check((status, body) == (200, str(2 * CHUNK).encode()), f"upload-status after restart: {status} {body!r}")
        offset = 2 * CHUNK
        while offset < len(data):
            piece = data[offset:offset + CHUNK]
            status, body = request(port, "POST", "/upload-chunk", query(offset),
                                   peer.seal(health["publicKey"], transfer, offset, piece))
            check(status == 200, f"upload-chunk: {status} {body!r}")
            offset += len(piece)

        saved = os.path.join(folder, name)
        with open(saved, "rb") as f:
            check(hashlib.sha256(f.read()).digest() == hashlib.sha256(data).digest(), "file differs")
        # The entry is on disk with the answer; the history file itself is written whole
        # once the receiver has been quiet for a moment.
        history_file = os.path.join(root, "data", "ferlox", "received_history.json")
        deadline = time.monotonic() + 10
        while not os.path.exists(history_file) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(history_file, encoding="utf-8") as f:
            history = json.load(f)
        check(history[0]["path"] == saved, f"history: {history[0]}, saved at {saved}")
        check(history[0]["fileName"] == name, f"history: {history[0]}")
        check(history[0]["bytes"] == len(data) and history[0]["peerName"] == "127.0.0.1", f"history: {history[0]}")
        # The side file stays (it answers later status queries); no partial file is left.
        check(not [f for f in os.listdir(folder) if f.endswith(".part")], f"partial file left: {os.listdir(folder)}")

        receiver.send_signal(signal.SIGTERM)
        check(receiver.wait(timeout=20) == 0, "the receiver did not end cleanly on SIGTERM")
    print("independent peer: sealed, interrupted and resumed upload arrived intact")


if __name__ == "__main__":
    main()
