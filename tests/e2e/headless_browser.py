"""Debian's Chromium, headless and driven through chromedriver and Selenium, on the page of a
browser session: started with a phone's window size, waits for the page's states and picks
files with the page's file input as a person would."""

import os
import shutil
import tempfile
import time
from contextlib import contextmanager

PHONE_WIDTH, PHONE_HEIGHT = 390, 844


@contextmanager
def chromium(downloads=None, width=PHONE_WIDTH, height=PHONE_HEIGHT):
    """A Selenium driver of a fresh headless Chromium profile; quits and deletes it on exit."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="chromium-profile-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-dev-shm-usage",
                 f"--user-data-dir={profile}", f"--window-size={width},{height}"):
        options.add_argument(flag)
    if downloads:
        options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                                  "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        if downloads:
            driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
        # The viewport itself is the phone's, whatever the headless window adds around it.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def wait_until(condition, what, deadline, interval=0.2):
    """condition()'s first true value; TimeoutError naming what after the monotonic deadline."""
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what} did not happen in time")
        time.sleep(interval)


def status_text(driver):
    from selenium.webdriver.common.by import By
    return driver.find_element(By.ID, "status").text


def open_session(driver, url, deadline):
    """Opens the session's page and waits until the computer let this browser in."""
    from selenium.webdriver.common.by import By
    driver.get(url)
    wait_until(lambda: driver.find_element(By.ID, "main").is_displayed(),
               "the page showing the session (status: " + status_text(driver) + ")", deadline)


def upload_rows(driver):
    """The texts under each picked file's progress bar."""
    from selenium.webdriver.common.by import By
    return [row.text for row in driver.find_elements(By.CSS_SELECTOR, "#uploads li .meta")]


def pick(driver, paths):
    """Picks the files with the page's file input; their uploads start at once."""
    from selenium.webdriver.common.by import By
    driver.find_element(By.ID, "pick").send_keys("\n".join(paths))


def uploads_ended(driver):
    """The rows once every picked file is sent or failed, else None."""
    texts = upload_rows(driver)
    if texts and all(t.startswith("已发送") or t.startswith("发送失败") for t in texts):
        return texts
    return None


def set_color_scheme(driver, scheme):
    """Emulates the system's light or dark preference for prefers-color-scheme."""
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                           {"media": "", "features": [{"name": "prefers-color-scheme", "value": scheme}]})


def screenshot(driver, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    driver.save_screenshot(path)
