#!/usr/bin/env python3
"""A browser session end to end, with a real browser on another host of the link.

Host A runs `ferlox-cli web --yes --json --qr-png` offering a file whose name is Chinese
with markup in it. The QR picture is decoded with zbarimg and must hold the printed address.
On host B a headless Chromium with a phone's viewport (390 x 844), driven through
chromedriver and Selenium (tests/e2e/headless_browser.py), opens that address and picks two
files at once with the page's file input (the uploads start at once): a large one first and
one whose name holds markup. B's link is slowed down, and while the large file travels every
connection between the hosts is cut (ss -K on A) for a moment. Then:
- both files lie byte-identical in A's --dir under their own names, the cut one resumed from
  what A held (after the cut A's link took in about the rest, not the file again), and
  ferlox-cli printed each
  as received from "浏览器 · Linux";
- the offered file, taken through its download link, is byte-identical and keeps its name
  (its Chinese text from filename*; Chromium's own rule replaces <, > and " in file names);
- the page never shows a name or a text as markup (a link's text is the name itself);
- a text offered with --text shows on the page as typed, and one typed on the page is
  printed by ferlox-cli;
- the same address with another token shows that the link is no longer valid, and a browser
  refused by a second session (one without --yes whose terminal gives no answer) reads that
  it was refused; neither sees an offered file's name or a text.
Screenshots of the page in the light and the dark scheme are kept in --screens.

Exit codes: 0 passed, 1 failed, 77 skipped (not root or no network namespaces).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import headless_browser as hb  # noqa: E402
import netns  # noqa: E402

MiB = 1024 * 1024
OFFERED_NAME = "季度报告 <b>粗体 &amp; \"引号\".bin"
LARGE_NAME = "视频 2026.mp4"
LARGE_SIZE = 64 * MiB + 7       # sixteen pieces and a few bytes
PICKED_NAME = "照片 <img src=x>.jpg"
PICKED_SIZE = 9 * MiB + 123     # three pieces
TEXT_TO_COMPUTER = "<i>从手机</i> 发来的文字"
TEXT_TO_BROWSER = "<b>电脑</b> 的链接 http://example.invalid/?a=1&b=2"
SLOW_LINK = "80mbit"            # B's uploads take seconds, so the cut lands part-way
CUT_AFTER = 40 * MiB            # held by A when the connections are cut
CUT_SECONDS = 1.5               # every connection between the hosts is cut again this long
REFUSED_PORT = 40447
PIECE = 4 * MiB                 # the page's largest piece
PIECES_IN_FLIGHT = 6            # the page's pieces of a file on their way at once

Failure = netns.Failure
check = netns.check


def browser(url, refused_url, picked, downloads, screens, timeout):
    """Runs inside host B: drives Chromium through the page; prints one JSON line."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    deadline = time.monotonic() + timeout
    result = {}
    with hb.chromium(downloads) as driver:
        hb.open_session(driver, url, deadline)
        hb.pick(driver, picked)
        print("picked", flush=True)
        result["upload"] = hb.wait_until(lambda: hb.uploads_ended(driver), "the uploads' end", deadline)
        links = driver.find_elements(By.CSS_SELECTOR, "#offers a")
        result["links"] = [link.text for link in links]
        result["markup"] = len(driver.find_elements(By.CSS_SELECTOR, "#offers b, #uploads img, #texts i, #texts b"))
        links[0].click()

        def downloaded():
            names = os.listdir(downloads)
            return names if names and not any(n.endswith(".crdownload") for n in names) else None

        result["downloads"] = hb.wait_until(downloaded, "the download", deadline)
        result["texts"] = [t.text for t in driver.find_elements(By.CSS_SELECTOR, "#texts .text")]
        driver.find_element(By.ID, "text").send_keys(TEXT_TO_COMPUTER)
        driver.find_element(By.ID, "send-text").click()
        hb.wait_until(lambda: driver.find_element(By.ID, "text-status").text == "已发送到电脑",
                      "the text being sent", deadline)
        driver.find_element(By.ID, "text").send_keys(Keys.TAB)  # the field lets go of the focus
        driver.execute_script("window.scrollTo(0, 0)")
        for scheme in ("light", "dark"):
            hb.set_color_scheme(driver, scheme)
            time.sleep(0.3)
            result[f"background-{scheme}"] = driver.execute_script(
                "return getComputedStyle(document.body).backgroundColor")
            hb.screenshot(driver, os.path.join(screens, f"web-page-{scheme}.png"))
        hb.set_color_scheme(driver, "light")

        # Another token on the same address: the small page that says the link is invalid.
        wrong = url.rstrip("/").rsplit("/", 1)[0] + "/AAAAAAAAAAAAAAAAAAAAAA/"
        driver.get(wrong)
        result["wrong"] = {"text": driver.find_element(By.TAG_NAME, "body").text, "page": driver.page_source}
        # A session whose computer refuses this browser.
        driver.get(refused_url)
        hb.wait_until(lambda: hb.status_text(driver) == "电脑拒绝了访问", "the refusal shown", deadline)
        result["refused"] = {"main": driver.find_element(By.ID, "main").is_displayed(), "page": driver.page_source,
                             "state": driver.execute_script(
                                 "const x = new XMLHttpRequest(); x.open('GET', 'state', false); x.send();"
                                 "return [x.status, x.responseText];")}
    print(json.dumps(result, ensure_ascii=False), flush=True)


def held_bytes(folder):
    """Bytes of every file in folder, working files among them."""
    total = 0
    for root, _, names in os.walk(folder):
        for name in names:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass
    return total


def received_bytes(host):
    """Bytes host's eth0 has taken in so far."""
    return int(host.run(["cat", "/sys/class/net/eth0/statistics/rx_bytes"]).stdout)


def cut_connections(a, b):
    """Cuts every TCP connection between a and b, again and again for CUT_SECONDS."""
    until = time.monotonic() + CUT_SECONDS
    cuts = 0
    while time.monotonic() < until:
        run = a.run(["ss", "-K", "-t", "dst", b.address])
        check(run.returncode == 0, f"ss -K failed: {run.stderr.decode()}")
        cuts += run.stdout.decode().count("ESTAB")
        time.sleep(0.05)
    return cuts


def start_web(host, argv):
    process = host.start(argv)
    found = process.wait_for_line(lambda t: t.startswith("{") and '"url"' in t, 20)
    check(found, f"ferlox-cli web printed no address: {process.stderr_text()[-2000:]}")
    return process, json.loads(found[2])["url"]


def scenario(link, cli, screens):
    a, b = link.hosts
    offered = netns.random_file(a.path("share", OFFERED_NAME), 3 * MiB + 5)
    received = a.path("in")
    qr = a.path("qr.png")
    web, url = start_web(a, [cli, "web", "--yes", "--json", "--seconds", "170", "--dir", received, "--qr-png", qr,
                             "--text", TEXT_TO_BROWSER, offered])
    check(url.startswith(f"http://{a.address}:40446/w/"), f"address {url}")
    # The second session answers no browser (its input is empty): each is refused.
    refusing, refused_url = start_web(a, [cli, "web", "--json", "--seconds", "170", "--port", str(REFUSED_PORT),
                                          "--dir", a.path("refused-in"), "--text", TEXT_TO_BROWSER, offered])

    decoded = subprocess.run(["zbarimg", "--raw", "-q", qr], capture_output=True, text=True, timeout=30)
    check(decoded.returncode == 0, f"zbarimg could not read the QR picture: {decoded.stderr}")
    opened = decoded.stdout.strip()
    check(opened == url, f"the QR code holds {opened!r}, not {url!r}")

    large = netns.random_file(b.path("pick", LARGE_NAME), LARGE_SIZE)
    picked = netns.random_file(b.path("pick", PICKED_NAME), PICKED_SIZE)
    downloads = b.path("downloads")
    os.makedirs(downloads)
    shaped = b.run(["tc", "qdisc", "replace", "dev", "eth0", "root", "tbf", "rate", SLOW_LINK,
                    "burst", "64kb", "latency", "400ms"])
    check(shaped.returncode == 0, f"cannot slow the link down: {shaped.stderr.decode()}")
    run = b.start(["/usr/bin/python3", os.path.abspath(__file__), "--browser", opened, "--refused", refused_url,
                   "--picked", large, "--picked", picked, "--downloads", downloads, "--screens", b.path("screens")],
                  label="browser")
    check(run.wait_for_line(lambda t: t == "picked", 60), f"the browser did not pick the files:\n{run.stderr_text()[-3000:]}")
    deadline = time.monotonic() + 60
    while held_bytes(received) < CUT_AFTER:
        check(time.monotonic() < deadline, f"the upload did not get going: {held_bytes(received)} bytes held")
        time.sleep(0.05)
    held_at_cut = held_bytes(received)
    check(held_at_cut < LARGE_SIZE - 8 * MiB, f"the cut came too late: {held_at_cut} bytes held")
    cuts = cut_connections(a, b)
    check(cuts > 0, "no connection was cut")
    taken_before = received_bytes(a)
    print(f"cut {cuts} connection(s) with {held_at_cut} bytes held")

    code = run.wait(150)
    out = [text for _, text in run.lines()]
    check(code == 0 and out and out[-1].startswith("{"), f"the browser run failed:\n{run.stderr_text()[-3000:]}")
    result = json.loads(out[-1])
    taken = received_bytes(a) - taken_before
    for scheme in ("light", "dark"):
        shot = b.path("screens", f"web-page-{scheme}.png")
        check(os.path.exists(shot), f"no screenshot of the page in the {scheme} scheme")
        shutil.copy(shot, os.path.join(screens, f"web-page-{scheme}.png"))
    check(result["background-light"] != result["background-dark"],
          f"the page looks the same in both schemes: {result['background-light']}")

    check(len(result["upload"]) == 2 and all(t.startswith("已发送") for t in result["upload"]),
          f"upload rows: {result['upload']}")
    for name, source in ((LARGE_NAME, large), (PICKED_NAME, picked)):
        landed = os.path.join(received, name.replace("<", "_").replace(">", "_"))
        check(os.path.exists(landed), f"nothing at {landed}: {os.listdir(received)}")
        check(netns.same_content(landed, source), f"{name} differs after the upload")
        check(web.wait_for_line(lambda t, n=os.path.basename(landed): f'"received":"{n}"' in t
                                and "浏览器 · Linux" in t, 10),
              f"ferlox-cli did not report {name} as received from the browser")
    # Resumed from what A held, not sent again from the start: after the cut A's link took in
    # the rest of both files (with the headers of its packets, and the pieces on their way
    # when a connection was cut, sent again), less than both files again.
    rest = (LARGE_SIZE - held_at_cut + PICKED_SIZE) * 1.1 + PIECES_IN_FLIGHT * PIECE
    check(rest < LARGE_SIZE + PICKED_SIZE, "the cut comes too early to tell a resume from a new start")
    check(taken < rest, f"after the cut A's link took in {taken} bytes, more than the rest of the files ({rest:.0f})")
    print(f"after the cut A took in {taken} bytes")

    check(result["links"] == [OFFERED_NAME], f"offer links: {result['links']}")
    check(result["markup"] == 0, "a name or a text was drawn as markup")
    # Chromium itself puts no <, > or " into a file name; everything else, the Chinese text
    # among it, comes from filename* (the plain filename holds "_" for it).
    expected = OFFERED_NAME.replace("<", "_").replace(">", "_").replace('"', "_")
    check(result["downloads"] == [expected], f"downloaded as {result['downloads']}, not {expected}")
    check(netns.same_content(os.path.join(downloads, expected), offered), "the downloaded file differs")

    check(result["texts"] == [TEXT_TO_BROWSER], f"texts on the page: {result['texts']}")
    check(web.wait_for_line(lambda t: t.startswith("{") and json.loads(t).get("text") == TEXT_TO_COMPUTER, 10),
          "ferlox-cli did not print the browser's text")

    secrets = ("季度报告", "电脑</b>", "电脑&lt;/b&gt;", "的链接")
    check("此链接已失效" in result["wrong"]["text"], f"another token got: {result['wrong']['text']!r}")
    check(not any(s in result["wrong"]["page"] for s in secrets), "another token's page shows what is offered")
    refused = result["refused"]
    check(not refused["main"], "the refused browser sees the session's sections")
    check(not any(s in refused["page"] or s in refused["state"][1] for s in secrets),
          f"the refused browser sees what is offered: {refused['state']}")
    check(refused["state"][0] == 200 and json.loads(refused["state"][1]) == {"access": "refused"},
          f"the refused browser's state: {refused['state']}")
    check(not os.path.exists(a.path("refused-in")) or not os.listdir(a.path("refused-in")),
          "the refusing session received something")
    refusing.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", help="path of ferlox-cli")
    parser.add_argument("--deadline", type=float, default=200)
    parser.add_argument("--screens", default="", help="folder for the page's screenshots")
    parser.add_argument("--browser", help=argparse.SUPPRESS)
    parser.add_argument("--refused", help=argparse.SUPPRESS)
    parser.add_argument("--picked", action="append", help=argparse.SUPPRESS)
    parser.add_argument("--downloads", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.browser:
        browser(args.browser, args.refused, args.picked, args.downloads, args.screens, 140)
        return 0

    try:
        netns.require_support()
    except netns.Unavailable as e:
        print(f"SKIP: {e}")
        return netns.SKIP
    screens = args.screens or os.path.join(os.getcwd(), "screens")
    os.makedirs(screens, exist_ok=True)
    netns.install_deadline(args.deadline)
    with netns.Link(["10.77.0.2/24", "10.77.0.3/24"]) as link:
        ok = link.run_scenario("browser sends and takes files", lambda: scenario(link, args.cli, screens))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
