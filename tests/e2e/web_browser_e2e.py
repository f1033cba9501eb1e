#!/usr/bin/env python3
"""A browser session end to end, with a real browser on another host of the link.

Host A runs `ferlox-cli web --yes --json --qr-png` offering a file whose name is Chinese
with markup in it. The QR picture is decoded with zbarimg and must hold the printed address.
On host B a headless Chromium, driven through chromedriver and Selenium, opens that
address, picks a file of more than one upload piece with the page's file input (the upload
starts at once), and takes the offered file through its download link. Then:
- the picked file lies byte-identical in A's --dir under its own name, and ferlox-cli
  printed it as received from "浏览器 · Linux";
- the downloaded file is byte-identical and keeps the offered file's name (its Chinese
  text from filename*; Chromium's own rule replaces <, > and " in file names);
- the page never shows the name as markup (the link's text is the name itself);
- a text offered with --text shows on the page as typed, and one typed on the page is
  printed by ferlox-cli.

Exit codes: 0 passed, 1 failed, 77 skipped (not root or no network namespaces).
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netns  # noqa: E402

MiB = 1024 * 1024
OFFERED_NAME = "季度报告 <b>粗体 &amp; \"引号\".bin"
PICKED_NAME = "照片 <img src=x>.jpg"
TEXT_TO_COMPUTER = "<i>从手机</i> 发来的文字"
TEXT_TO_BROWSER = "<b>电脑</b> 的链接 http://example.invalid/?a=1&b=2"

Failure = netns.Failure
check = netns.check


def sha256_file(path):
    return netns.sha256_of(path)


def browser(url, picked, downloads, timeout):
    """Runs inside host B: drives Chromium through the page; prints one JSON line."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    profile = tempfile.mkdtemp(prefix="chromium-profile-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
                 f"--user-data-dir={profile}", "--window-size=390,844"):
        options.add_argument(flag)
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    result = {}
    try:
        driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
        driver.get(url)
        deadline = time.monotonic() + timeout
        while not driver.find_element(By.ID, "main").is_displayed():
            if time.monotonic() > deadline:
                raise TimeoutError("the page never showed the session: " + driver.find_element(By.ID, "status").text)
            time.sleep(0.2)
        driver.find_element(By.ID, "pick").send_keys(picked)
        while True:
            rows = driver.find_elements(By.CSS_SELECTOR, "#uploads li .meta")
            texts = [row.text for row in rows]
            if texts and all(t.startswith("已发送") or t.startswith("发送失败") for t in texts):
                break
            if time.monotonic() > deadline:
                raise TimeoutError(f"upload did not end: {texts}")
            time.sleep(0.2)
        result["upload"] = texts
        links = driver.find_elements(By.CSS_SELECTOR, "#offers a")
        result["links"] = [link.text for link in links]
        result["bold"] = len(driver.find_elements(By.CSS_SELECTOR, "#offers b"))
        links[0].click()
        while True:
            names = [n for n in os.listdir(downloads) if not n.endswith(".crdownload")]
            if names and not any(n.endswith(".crdownload") for n in os.listdir(downloads)):
                break
            if time.monotonic() > deadline:
                raise TimeoutError(f"download did not end: {os.listdir(downloads)}")
            time.sleep(0.2)
        result["downloads"] = names
        shown = driver.find_elements(By.CSS_SELECTOR, "#texts .text")
        result["texts"] = [t.text for t in shown]
        result["italic"] = len(driver.find_elements(By.CSS_SELECTOR, "#texts i, #texts b"))
        driver.find_element(By.ID, "text").send_keys(TEXT_TO_COMPUTER)
        driver.find_element(By.ID, "send-text").click()
        while driver.find_element(By.ID, "text-status").text != "已发送到电脑":
            if time.monotonic() > deadline:
                raise TimeoutError("the text was not sent: " + driver.find_element(By.ID, "text-status").text)
            time.sleep(0.2)
        driver.save_screenshot(os.path.join(downloads, "..", "page.png"))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    print(json.dumps(result, ensure_ascii=False))


def scenario(link, cli, artifacts):
    a, b = link.hosts
    offered = a.path("share", OFFERED_NAME)
    os.makedirs(os.path.dirname(offered))
    netns.random_file(offered, 3 * MiB + 5)
    received = a.path("in")
    qr = a.path("qr.png")
    web = a.start([cli, "web", "--yes", "--json", "--seconds", "120", "--dir", received, "--qr-png", qr,
                    "--text", TEXT_TO_BROWSER, offered])
    found = web.wait_for_line(lambda t: t.startswith("{") and '"url"' in t, 20)
    check(found, "ferlox-cli web printed no address")
    url = json.loads(found[2])["url"]
    check(url.startswith(f"http://{a.address}:40446/w/"), f"address {url}")

    decoded = subprocess.run(["zbarimg", "--raw", "-q", qr], capture_output=True, text=True, timeout=30)
    check(decoded.returncode == 0, f"zbarimg could not read the QR picture: {decoded.stderr}")
    check(decoded.stdout.strip() == url, f"the QR code holds {decoded.stdout.strip()!r}, not {url!r}")

    picked = b.path("pick", PICKED_NAME)
    os.makedirs(os.path.dirname(picked))
    netns.random_file(picked, 9 * MiB + 123)  # three upload pieces
    downloads = b.path("downloads")
    os.makedirs(downloads)
    run = b.run(["/usr/bin/python3", os.path.abspath(__file__), "--browser", url, "--picked", picked,
                 "--downloads", downloads], timeout=150)
    out = run.stdout.decode(errors="replace").strip().splitlines()
    check(run.returncode == 0 and out, f"the browser run failed:\n{run.stderr.decode(errors='replace')[-3000:]}")
    result = json.loads(out[-1])
    if artifacts and os.path.exists(b.path("page.png")):
        shutil.copy(b.path("page.png"), os.path.join(artifacts, "web_browser_page.png"))

    check(result["upload"] and result["upload"][0].startswith("已发送"), f"upload row: {result['upload']}")
    landed = os.path.join(received, PICKED_NAME.replace("<", "_").replace(">", "_"))
    check(os.path.exists(landed), f"nothing at {landed}: {os.listdir(received)}")
    check(sha256_file(landed) == sha256_file(picked), "the uploaded file differs")
    check(web.wait_for_line(lambda t: '"received"' in t and "浏览器 · Linux" in t, 10),
          "ferlox-cli did not report the received file from the browser")

    check(result["links"] == [OFFERED_NAME], f"offer links: {result['links']}")
    check(result["bold"] == 0, "the offered file's name was drawn as markup")
    # Chromium itself puts no <, > or " into a file name; everything else, the Chinese text
    # among it, comes from filename* (the plain filename holds "_" for it).
    expected = OFFERED_NAME.replace("<", "_").replace(">", "_").replace('"', "_")
    check(result["downloads"] == [expected], f"downloaded as {result['downloads']}, not {expected}")
    check(sha256_file(os.path.join(downloads, expected)) == sha256_file(offered), "the downloaded file differs")

    check(result["texts"] == [TEXT_TO_BROWSER], f"texts on the page: {result['texts']}")
    check(result["italic"] == 0, "a text was drawn as markup")
    check(web.wait_for_line(lambda t: t.startswith("{") and json.loads(t).get("text") == TEXT_TO_COMPUTER, 10),
          "ferlox-cli did not print the browser's text")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", help="path of ferlox-cli")
    parser.add_argument("--deadline", type=float, default=200)
    parser.add_argument("--artifacts", default="")
    parser.add_argument("--browser", help=argparse.SUPPRESS)
    parser.add_argument("--picked", help=argparse.SUPPRESS)
    parser.add_argument("--downloads", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.browser:
        browser(args.browser, args.picked, args.downloads, 120)
        return 0

    try:
        netns.require_support()
    except netns.Unavailable as e:
        print(f"SKIP: {e}")
        return netns.SKIP
    if args.artifacts:
        os.makedirs(args.artifacts, exist_ok=True)
    netns.install_deadline(args.deadline)
    with netns.Link(["10.77.0.2/24", "10.77.0.3/24"]) as link:
        ok = link.run_scenario("browser sends and takes files", lambda: scenario(link, args.cli, args.artifacts))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
