"""`ferlox-cli send` against a receiver written from the protocol alone, with Python's own
HTTP server and cryptography. The receiver answers /health with its key and /upload-status
with what it holds, opens every sealed chunk with the sender's key, and records each request.

1. A file of 10 MiB and 123 bytes whose name needs query encoding arrives byte-identical in
   chunks at offsets 0, 4 MiB and 8 MiB of 4, 4 and 2 MiB + 123 bytes; every chunk carries
   id, name, size, offset, encrypted=1 and senderKey in that order; the requests go
   /health, /upload-status, the chunks, and /upload-status again to confirm.
2. A receiver that already holds 6 MiB of a transfer (--id) gets the chunks from 6 MiB on.
3. An empty file is sent as one empty sealed chunk.
4. A folder is sent file by file with the optional `path` and `batch`, which this receiver
   ignores: every file arrives.
"""

import argparse
import hashlib
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netns import check, private_env  # noqa: E402
from protocol_peer import AVAILABLE, NONCE, TAG, Peer  # noqa: E402

if not AVAILABLE:
    print("python3-cryptography is not installed")
    sys.exit(77)

MIB = 1024 * 1024
CHUNK = 4 * MIB
CHUNK_QUERY = ["id", "name", "size", "offset", "encrypted", "senderKey"]


class Receiver(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.peer = Peer()
        self.held = {}       # transfer id -> bytearray
        self.requests = []   # (method, path, [(key, value)...], body length)
        self.lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, text, content_type="text/plain; charset=utf-8"):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_request(self, method):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        server = self.server
        with server.lock:
            server.requests.append((method, url.path, query, len(body)))
            values = dict(query)
            if (method, url.path) == ("GET", "/health"):
                return self.answer(200, json.dumps({"status": "ferlox-ok", "publicKey": server.peer.public_text},
                                                   separators=(",", ":")), "application/json; charset=utf-8")
            if (method, url.path) == ("GET", "/upload-status"):
                return self.answer(200, str(len(server.held.get(values.get("id"), b""))))
            if (method, url.path) != ("POST", "/upload-chunk"):
                return self.answer(404, "not found")
            held = server.held.setdefault(values["id"], bytearray())
            offset = int(values["offset"])
            if offset != len(held):
                return self.answer(409, str(len(held)))
            try:
                clear = server.peer.open(values["senderKey"], values["id"], offset, body)
            except Exception:  # the protocol's authentication failure
                return self.answer(500, "SecretBox has wrong message authentication code (MAC)")
            held.extend(clear)
            return self.answer(200, "ok" if len(held) >= int(values["size"]) else str(len(held)))

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")


def send(cli, env, receiver, path, *extra):
    result = subprocess.run([cli, "send", "127.0.0.1", path, "--port", str(receiver.server_address[1]),
                             "--listen-port", "0", "--retries", "0", "--json", *extra],
                            env=env, capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"send failed ({result.returncode}): {result.stderr[-2000:]}")


def chunk_requests(receiver):
    return [r for r in receiver.requests if r[1] == "/upload-chunk"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--deadline", type=float, default=90)
    args = parser.parse_args()
    signal.alarm(int(args.deadline))

    with tempfile.TemporaryDirectory(prefix="ferlox-independent-receiver-") as root:
        env = private_env(root)
        receiver = Receiver()
        threading.Thread(target=receiver.serve_forever, daemon=True).start()

        # 1. A whole file, chunk by chunk.
        data = os.urandom(10 * MIB + 123)
        name = "季度 报告 #1&2+3%.bin"
        path = os.path.join(root, name)
        with open(path, "wb") as f:
            f.write(data)
        send(args.cli, env, receiver, path)
        check([(m, p) for m, p, _, _ in receiver.requests] ==
              [("GET", "/health"), ("GET", "/upload-status")] + [("POST", "/upload-chunk")] * 3
              + [("GET", "/upload-status")], f"requests: {[(m, p) for m, p, _, _ in receiver.requests]}")
        status_query = dict(receiver.requests[1][2])
        transfer = status_query["id"]
        check(uuid.UUID(transfer).version == 4, f"transfer id {transfer}")
        check(status_query == {"id": transfer, "name": name, "size": str(len(data))}, f"status query {status_query}")
        chunks = chunk_requests(receiver)
        check([int(dict(q)["offset"]) for _, _, q, _ in chunks] == [0, CHUNK, 2 * CHUNK], f"offsets {chunks}")
        check([n for _, _, _, n in chunks] == [CHUNK + NONCE + TAG, CHUNK + NONCE + TAG, 2 * MIB + 123 + NONCE + TAG],
              f"sealed lengths {[n for _, _, _, n in chunks]}")
        for _, _, query, _ in chunks:
            check([k for k, _ in query] == CHUNK_QUERY, f"query keys {query}")
            values = dict(query)
            check(values["id"] == transfer and values["name"] == name and values["size"] == str(len(data))
                  and values["encrypted"] == "1", f"query {values}")
        check(hashlib.sha256(receiver.held[transfer]).digest() == hashlib.sha256(data).digest(), "file differs")

        # 2. The receiver already holds 6 MiB of this transfer: the rest follows from there.
        receiver.requests.clear()
        resumed = str(uuid.uuid4())
        receiver.held[resumed] = bytearray(data[:6 * MIB])
        send(args.cli, env, receiver, path, "--id", resumed)
        chunks = chunk_requests(receiver)
        check([(int(dict(q)["offset"]), n) for _, _, q, n in chunks] ==
              [(6 * MIB, CHUNK + NONCE + TAG), (10 * MIB, 123 + NONCE + TAG)], f"resumed chunks {chunks}")
        check(bytes(receiver.held[resumed]) == data, "resumed file differs")

        # 3. An empty file: one empty sealed chunk, so the receiver makes the file.
        receiver.requests.clear()
        empty = os.path.join(root, "empty.txt")
        open(empty, "wb").close()
        send(args.cli, env, receiver, empty)
        chunks = chunk_requests(receiver)
        check([(int(dict(q)["offset"]), n) for _, _, q, n in chunks] == [(0, NONCE + TAG)], f"empty file chunks {chunks}")
        check(receiver.held[dict(chunks[0][2])["id"]] == b"", "empty file content")

        # 4. A folder to this receiver, which knows nothing of folders and ignores the extra
        #    `path` and `batch` parameters: every file arrives, under its own name, and each
        #    request names the file's folder and the one send it belongs to.
        receiver.requests.clear()
        receiver.held.clear()
        tree = os.path.join(root, "相册 2024")
        sources = {}
        for relative in ("a.jpg", "夏天/a.jpg", "夏天/海边 1/b c.jpg", "夏天/海边 1/empty"):
            source = os.path.join(tree, relative)
            os.makedirs(os.path.dirname(source), exist_ok=True)
            content = os.urandom(0 if relative.endswith("empty") else 1000 + len(relative))
            with open(source, "wb") as f:
                f.write(content)
            sources[relative] = content
        send(args.cli, env, receiver, tree)
        chunks = chunk_requests(receiver)
        sent = {}
        for _, _, query, _ in chunks:
            values = dict(query)
            check([k for k, _ in query] == ["id", "name", "size", "path", "batch"] + CHUNK_QUERY[3:], f"query keys {query}")
            sent[values["path"] + "/" + values["name"]] = bytes(receiver.held[values["id"]])
        check(sent == {"相册 2024/" + r: c for r, c in sources.items()}, f"folder files {sorted(sent)}")
        check(len({dict(q)["batch"] for _, _, q, _ in chunks}) == 1, "one send, more than one batch")

        receiver.shutdown()
    print("independent receiver: chunks, offsets, query and sealing as the protocol prescribes")


if __name__ == "__main__":
    main()
