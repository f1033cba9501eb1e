#!/usr/bin/env python3
"""Upload and download rates of the browser path beside the plain upload route (see
web_upload.sh). Both ends share the machine's cores: compare the figures of one run."""

import argparse
import http.client
import json
import os
import statistics
import subprocess
import tempfile
import time
import urllib.parse

PIECE = 4 * 1024 * 1024


def start_web(cli, folder, offered):
    process = subprocess.Popen([cli, "web", "--yes", "--json", "--port", "0", "--dir", folder, offered],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = json.loads(process.stdout.readline())
    url = urllib.parse.urlsplit(line["url"])
    return process, url.port, url.path


def browser_upload(port, base, path, name):
    """The page's way: ask how much is held, then 4 MiB pieces on one connection."""
    size = os.path.getsize(path)
    conn = http.client.HTTPConnection("127.0.0.1", port)
    key = os.urandom(8).hex()
    query = lambda **kw: urllib.parse.urlencode(dict(id=key, name=name, size=size, **kw))
    conn.request("GET", f"{base}upload-status?{query()}")
    offset = int(conn.getresponse().read())
    with open(path, "rb") as f:
        while True:
            f.seek(offset)
            piece = f.read(PIECE)
            conn.request("POST", f"{base}upload?{query(offset=offset)}", body=piece,
                         headers={"Content-Type": "application/octet-stream"})
            answer = conn.getresponse().read()
            if answer == b"ok":
                return
            offset = int(answer)


def plain_upload(port, path, name):
    size = os.path.getsize(path)
    subprocess.run(["curl", "-sS", "-o", "/dev/null", "-X", "POST", "-T", path, "-H",
                    "Content-Type: application/octet-stream",
                    f"http://127.0.0.1:{port}/upload?id={os.urandom(8).hex()}&name={name}&size={size}"], check=True)


def download(port, base):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("GET", f"{base}state")
    file_id = json.loads(conn.getresponse().read())["files"][0]["id"]
    subprocess.run(["curl", "-sS", "-o", "/dev/null", f"http://127.0.0.1:{port}{base}file/{file_id}"], check=True)


def timed(action):
    started = time.monotonic()
    action()
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    size = args.mib * 1024 * 1024
    rates = {"browser path upload": [], "plain /upload": [], "browser path download": []}
    with tempfile.TemporaryDirectory(prefix="web-bench-") as work:
        source = os.path.join(work, "source.bin")
        with open(source, "wb") as f:
            for _ in range(args.mib):
                f.write(os.urandom(1024 * 1024))
        folder = os.path.join(work, "in")
        process, port, base = start_web(args.cli, folder, source)
        try:
            for round_index in range(args.rounds):
                # The two uploads take turns going first.
                order = [("browser path upload", lambda: browser_upload(port, base, source, "b.bin")),
                         ("plain /upload", lambda: plain_upload(port, source, "p.bin"))]
                if round_index % 2:
                    order.reverse()
                order.append(("browser path download", lambda: download(port, base)))
                figures = []
                for label, action in order:
                    seconds = timed(action)
                    rates[label].append(size / seconds / 1e6)
                    figures.append(f"{label} {size / seconds / 1e6:7.1f} MB/s")
                for name in os.listdir(folder):
                    if not name.startswith("."):
                        os.remove(os.path.join(folder, name))
                print(f"round {round_index + 1}: " + " | ".join(figures), flush=True)
            with open(f"/proc/{process.pid}/status") as status:
                peak = [line.split()[1] for line in status if line.startswith("VmHWM:")][0]
            print(f"ferlox-cli web peak RSS: {int(peak) / 1024:.0f} MiB (file {args.mib} MiB)")
        finally:
            process.terminate()
            process.wait(timeout=20)
    print("medians: " + " | ".join(f"{label} {statistics.median(values):.1f} MB/s" for label, values in rates.items()))
    print(f"browser path / plain upload: {statistics.median(rates['browser path upload']) / statistics.median(rates['plain /upload']):.2f}")


if __name__ == "__main__":
    main()
