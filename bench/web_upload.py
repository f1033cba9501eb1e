#!/usr/bin/env python3
"""Upload rate of the browser session's page beside curl's PUT to nginx (see web_upload.sh).

Two network namespaces on one veth link: the browser host B and the computer A. Each round
uploads the same random file from B to A
- through the page: headless Chromium (driven by Selenium) picks the file with the page's
  file input, against `ferlox-cli web --yes` on A; timed in the page from the pick until it
  shows the file as sent; the receiver's peak RSS (VmHWM) is read before it stops;
- with curl's PUT to nginx on A (the reference);
- with curl's POST to the same receiver's plain /upload (one body; what the receiver itself
  reaches without pieces);
- with --baseline, through the page of another ferlox-cli build (an earlier commit), for a
  before/after comparison in one run;
- Chromium's own ceiling: a bare page served by nginx on A sends the same file in the page's
  shape (pieces of 4 MiB by fetch, six on their way) to an nginx location that reads each
  body and throws it away: what any page can reach with pieces in this browser.
Prints MB/s per round, the medians and the ratios to curl+nginx. Figures only, never a test;
both ends share the machine's cores: compare the rows of one run.
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, here)
import netns  # noqa: E402
import transfer_bench  # noqa: E402

MIB = 1024 * 1024
UPLOAD_SECONDS = 600
CEILING_PORT = 8081
CEILING_PIECE = 4 * MIB
CEILING_IN_FLIGHT = 6

CEILING_PAGE = """<!doctype html><html><body><input type="file" id="pick"><script src="ceiling.js"></script></body></html>"""
# The page's request shape without anything else: each lane sends the next piece once its
# last one is answered.
CEILING_SCRIPT = """
window.ceiling = async function (piece, inFlight) {
  const file = document.getElementById('pick').files[0];
  const started = performance.now();
  let next = 0;
  async function lane() {
    while (next < file.size) {
      const offset = next;
      next += piece;
      const r = await fetch('sink?offset=' + offset, { method: 'POST', body: file.slice(offset, offset + piece) });
      await r.text();
      if (r.status !== 200) throw new Error('HTTP ' + r.status);
    }
  }
  await Promise.all(Array.from({ length: inFlight }, lane));
  return (performance.now() - started) / 1000;
};
"""
CEILING_NGINX = transfer_bench.NGINX_TEMPLATE.replace("{locations}", """        location = /index.html {{ root {root}/www; }}
        location = /ceiling.js {{ root {root}/www; default_type text/javascript; }}
        location = /sink {{ client_body_buffer_size 8m; return 200 ok; }}""")


# Times an upload inside the page, from the file input's change to the moment every picked
# file's row says it was sent or failed; nothing polls the page meanwhile (a driver asking the
# page every few milliseconds takes CPU from the browser it measures).
WATCH_UPLOADS = """
window.benchEnded = new Promise((resolve) => {
  document.addEventListener('change', () => { window.benchStarted = performance.now(); }, true);
  const rows = document.getElementById('uploads');
  const check = () => {
    const texts = Array.from(rows.querySelectorAll('li .meta'), (m) => m.textContent);
    if (texts.length && texts.every((t) => t.startsWith('已发送') || t.startsWith('发送失败')))
      resolve({ seconds: (performance.now() - window.benchStarted) / 1000, rows: texts });
  };
  new MutationObserver(check).observe(rows, { subtree: true, childList: true, characterData: true });
});
"""


def browser_upload(url, path):
    """Runs inside host B: one upload through the page; prints its seconds as JSON."""
    import headless_browser as hb
    deadline = time.monotonic() + UPLOAD_SECONDS
    with hb.chromium() as driver:
        driver.set_script_timeout(UPLOAD_SECONDS)
        hb.open_session(driver, url, deadline)
        driver.execute_script(WATCH_UPLOADS)
        hb.pick(driver, [path])
        result = driver.execute_async_script("window.benchEnded.then(arguments[arguments.length - 1]);")
    print(json.dumps(result, ensure_ascii=False))


def browser_ceiling(url, path):
    """Runs inside host B: the bare page's upload to nginx; prints its seconds as JSON."""
    import headless_browser as hb
    from selenium.webdriver.common.by import By
    with hb.chromium() as driver:
        driver.set_script_timeout(UPLOAD_SECONDS)
        driver.get(url)
        driver.find_element(By.ID, "pick").send_keys(path)
        seconds = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.ceiling(arguments[0], arguments[1]).then(done, (e) => done(String(e)));",
            CEILING_PIECE, CEILING_IN_FLIGHT)
    print(json.dumps({"seconds": seconds}))


def ceiling_round(link, source, size):
    """MB/s of Chromium's bare upload in the page's shape to nginx, which discards it."""
    browser_host, computer = link.hosts
    root = tempfile.mkdtemp(dir=computer.home, prefix="ceiling-")
    for sub in ("www", "body"):
        os.makedirs(os.path.join(root, sub))
    for name, text in (("index.html", CEILING_PAGE), ("ceiling.js", CEILING_SCRIPT)):
        with open(os.path.join(root, "www", name), "w") as f:
            f.write(text)
    config = os.path.join(root, "nginx.conf")
    with open(config, "w") as f:
        f.write(CEILING_NGINX.format(root=root, port=CEILING_PORT))
    server = computer.start(["nginx", "-p", root, "-e", os.path.join(root, "error.log"), "-c", config])
    try:
        probe = f"import socket; socket.create_connection(('127.0.0.1', {CEILING_PORT}), 1)"
        transfer_bench.wait_for(lambda: computer.run([sys.executable, "-c", probe]).returncode == 0, "nginx start")
        run = browser_host.run(["/usr/bin/python3", os.path.abspath(__file__), "--ceiling",
                                f"http://{computer.address}:{CEILING_PORT}/index.html", "--picked", source],
                               timeout=UPLOAD_SECONDS + 60)
        lines = run.stdout.decode().strip().splitlines()
        seconds = json.loads(lines[-1])["seconds"] if run.returncode == 0 and lines else None
        if not isinstance(seconds, (int, float)):
            raise RuntimeError("the ceiling run failed: " + (lines[-1] if lines else run.stderr.decode()[-3000:]))
    finally:
        server.stop()
    return size / seconds / 1e6, None, None


def start_web(host, cli, folder):
    process = host.start([cli, "web", "--yes", "--json", "--dir", folder])
    found = process.wait_for_line(lambda t: t.startswith("{") and '"url"' in t, 20)
    if not found:
        raise RuntimeError("ferlox-cli web printed no address: " + process.stderr_text()[-2000:])
    return process, json.loads(found[2])["url"]


def peak_rss_mib(process):
    with open(f"/proc/{process.popen.pid}/status") as status:
        return int([line.split()[1] for line in status if line.startswith("VmHWM:")][0]) / 1024


def page_round(link, cli, source, size):
    """MB/s through the page and the receiver's peak RSS in MiB."""
    browser_host, computer = link.hosts
    folder = tempfile.mkdtemp(dir=computer.home, prefix="web-")
    process, url = start_web(computer, cli, folder)
    try:
        run = browser_host.start(["/usr/bin/python3", os.path.abspath(__file__), "--browser", url, "--picked", source])
        deadline = time.monotonic() + UPLOAD_SECONDS + 60
        while run.popen.poll() is None:
            if process.popen.poll() is not None:
                raise RuntimeError(f"the receiver ended during the upload (exit {process.popen.returncode}): "
                                   + process.stderr_text()[-2000:])
            if time.monotonic() > deadline:
                raise RuntimeError("the browser run took too long")
            time.sleep(0.2)
        run.wait(10)
        lines = [text for _, text in run.lines()]
        if run.popen.returncode != 0 or not lines:
            raise RuntimeError("the browser run failed: " + run.stderr_text()[-3000:])
        result = json.loads(lines[-1])
        received = os.path.join(folder, os.path.basename(source))
        if not result["rows"][0].startswith("已发送") or os.path.getsize(received) != size:
            raise RuntimeError(f"the upload did not arrive whole: {result['rows']}")
        rss = peak_rss_mib(process)
    finally:
        process.stop()
    return size / result["seconds"] / 1e6, rss, received


def plain_round(link, cli, source, size):
    browser_host, computer = link.hosts
    folder = tempfile.mkdtemp(dir=computer.home, prefix="plain-")
    process, url = start_web(computer, cli, folder)
    try:
        host = url.split("/")[2]
        started = time.monotonic()
        run = browser_host.run(["curl", "-sS", "-f", "-o", "/dev/null", "-X", "POST", "-T", source,
                                "-H", "Content-Type: application/octet-stream",
                                f"http://{host}/upload?id=plain{time.monotonic_ns()}&name=plain.bin&size={size}"],
                               timeout=UPLOAD_SECONDS)
        seconds = time.monotonic() - started
        received = os.path.join(folder, "plain.bin")
        if run.returncode != 0 or os.path.getsize(received) != size:
            raise RuntimeError("the plain upload failed: " + run.stderr.decode(errors="replace"))
    finally:
        process.stop()
    return size / seconds / 1e6, None, received


def nginx_round(link, source, size):
    client, _, ok, stored = transfer_bench.nginx_round(link, source, size)
    if not ok:
        raise RuntimeError("curl's PUT to nginx failed")
    return size / client.wall / 1e6, None, stored


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli")
    parser.add_argument("--baseline", help="another ferlox-cli build measured through its page in the same run")
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--browser", help=argparse.SUPPRESS)
    parser.add_argument("--ceiling", help=argparse.SUPPRESS)
    parser.add_argument("--picked", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.browser:
        browser_upload(args.browser, args.picked)
        return
    if args.ceiling:
        browser_ceiling(args.ceiling, args.picked)
        return
    if not args.cli:
        parser.error("--cli is required")
    netns.require_support()
    size = args.mib * MIB
    cli = os.path.abspath(args.cli)
    rows = {"page": lambda link, source: page_round(link, cli, source, size),
            "curl+nginx": lambda link, source: nginx_round(link, source, size),
            "plain /upload": lambda link, source: plain_round(link, cli, source, size),
            "Chromium ceiling": lambda link, source: ceiling_round(link, source, size)}
    if args.baseline:
        baseline = os.path.abspath(args.baseline)
        rows["page (baseline)"] = lambda link, source: page_round(link, baseline, source, size)
    rates = {name: [] for name in rows}
    peaks = {name: [] for name in rows}
    # hosts[0] sends (the browser's host), hosts[1] receives, as transfer_bench expects.
    with netns.Link(["10.77.10.3/24", "10.77.10.2/24"]) as link:
        source = link.hosts[0].path("payload.bin")
        transfer_bench.make_file(source, size)
        print(f"{args.mib} MiB random file, {args.rounds} round(s), browser host -> computer over veth")
        previous = None
        order = list(rows)
        for n in range(args.rounds):
            figures = []
            for name in (order if n % 2 == 0 else list(reversed(order))):
                # What the round before stored goes first, so no round writes back another's pages.
                if previous and os.path.exists(previous):
                    os.remove(previous)
                os.sync()
                rate, rss, previous = rows[name](link, source)
                rates[name].append(rate)
                figures.append(f"{name} {rate:7.1f} MB/s" + (f" (peak RSS {rss:.0f} MiB)" if rss else ""))
                if rss:
                    peaks[name].append(rss)
            print(f"round {n + 1}: " + " | ".join(figures), flush=True)
    nginx = statistics.median(rates["curl+nginx"])
    for name in rows:
        median = statistics.median(rates[name])
        peak = f", peak RSS {max(peaks[name]):.0f} MiB" if peaks[name] else ""
        print(f"median {name:<16} {median:7.1f} MB/s  = {median / nginx:.2f} x curl+nginx{peak}")


if __name__ == "__main__":
    main()
