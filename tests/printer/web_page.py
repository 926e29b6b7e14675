"""Drives headless Chromium through chromedriver (the WebDriver protocol,
plain HTTP) over the printer's web page:

    web_page.py BASE-URL PRINTER SCREENSHOT.png WORK-DIR

checks that the printer's page names the driver, the media page lists the
label sizes by name and the printing defaults page shows the options in a
user's words; loads a 4 x 2 in label through the media form; presses the
test page button; and saves a screenshot of the printer's page. Every wait
is bounded; chromedriver (and the browser it started) is stopped by its
process id. Exits 1 with a message when a check fails."""
import base64
import json
import os
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

base, printer, screenshot, work = sys.argv[1:5]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


port = free_port()
driver = subprocess.Popen(["chromedriver", "--port=%d" % port, "--allowed-ips=127.0.0.1"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
session = None


def call(method, path, body=None, timeout=60):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return json.loads(response.read() or b"{}").get("value")


def s(path):
    return "/session/%s%s" % (session, path)


def go(url):
    call("POST", s("/url"), {"url": url})


def source():
    return call("GET", s("/source"))


def element(css):
    found = call("POST", s("/element"), {"using": "css selector", "value": css})
    return list(found.values())[0]


def submit(css):
    """Clicks a form's button and waits, bounded, until the page it posts
    to has replaced this one: going on at once would leave the post
    behind, cut off by the next navigation."""
    before = element("html")
    call("POST", s("/element/%s/click" % element(css)), {})
    deadline = time.monotonic() + 60
    while True:
        try:
            call("GET", s("/element/%s/name" % before))
        except urllib.error.HTTPError:
            break  # stale: the answer to the post is loading or loaded
        if time.monotonic() > deadline:
            fail("the page did not answer the press of %s within 60 s" % css)
        time.sleep(0.05)
    while call("POST", s("/execute/sync"), {"script": "return document.readyState", "args": []}) != "complete":
        if time.monotonic() > deadline:
            fail("the answer to the press of %s did not load within 60 s" % css)
        time.sleep(0.05)


try:
    for _ in range(100):
        try:
            if call("GET", "/status", timeout=2).get("ready"):
                break
        except Exception:
            pass
        time.sleep(0.1)
    else:
        fail("chromedriver did not start")
    session = call("POST", "/session", {"capabilities": {"alwaysMatch": {
        "browserName": "chrome",
        "goog:chromeOptions": {"binary": "/usr/bin/chromium", "args": [
            "--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1100,900",
            "--user-data-dir=" + os.path.join(work, "chromium")]}}}})["sessionId"]

    # The printer's page: its driver, its status, its buttons.
    go(base + "/" + printer)
    page = source()
    for text in ("dotplan CMY label printer, 300 dpi", "Print Test Page"):
        if text not in page:
            fail("the printer's page does not show %r" % text)
    go(base + "/" + printer + "/supplies")
    page = source()
    for text in ("Cyan Ink", "Magenta Ink", "Yellow Ink"):
        if text not in page:
            fail("the supplies page does not show %r" % text)

    # The printing defaults in a user's words.
    go(base + "/" + printer + "/printing")
    page = source()
    for text in ("Gamma in hundredths", "Make black below", "Add white", "Trim white rows",
                 "White rows kept above", "PackBits (revision 2)", "Print Darkness", "Print Quality"):
        if text not in page:
            fail("the printing defaults page does not show %r" % text)

    # The media page lists the labels by name; load 4 x 2 in labels.
    go(base + "/" + printer + "/media")
    page = source()
    for text in ("4 x 6 in label", "2 x 1 in label", "62 x 100 mm label", "Labels", "Continuous"):
        if text not in page:
            fail("the media page does not list %r" % text)
    call("POST", s("/element/%s/click" % element('select[name="ready0-size"] option[value="oe_4x2-label_4x2in"]')), {})
    submit('form input[type="submit"]')
    go(base + "/" + printer + "/media")
    selected = element('select[name="ready0-size"] option[value="oe_4x2-label_4x2in"]')
    if not call("GET", s("/element/%s/selected" % selected)):
        fail("the media form did not load 4 x 2 in labels")

    # The test page button.
    go(base + "/" + printer)
    submit('input[type="submit"][value="Print Test Page"]')
    # The last label's page shows the picture of its dots: the test page,
    # 1200 x 600 pixels (a 4 x 2 in label at 300 dpi).
    # Bounded by time, not by tries: a slow build (ThreadSanitizer on a
    # loaded machine) takes many seconds over the test page.
    deadline = time.monotonic() + 120
    while True:
        go(base + "/" + printer + "/last-label")
        if 'id="last-label"' in source():
            break
        if time.monotonic() > deadline:
            fail("the last label's page shows no picture within 120 s")
        time.sleep(0.2)
    with urllib.request.urlopen(base + "/" + printer + "/last-label.png", timeout=30) as response:
        png = response.read()
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        fail("the last label's picture is not a PNG")
    width, height = int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")
    if (width, height) != (1200, 600):
        fail("the last label's picture is %d x %d, not the 4 x 2 in test page's 1200 x 600" % (width, height))
    go(base + "/" + printer)
    if "Last Label" not in source():
        fail("the printer's status page has no button for the last label")
    with open(screenshot, "wb") as f:
        f.write(base64.b64decode(call("GET", s("/screenshot"))))
    go(base + "/" + printer + "/last-label")
    with open(screenshot.replace(".png", "-last-label.png"), "wb") as f:
        f.write(base64.b64decode(call("GET", s("/screenshot"))))
    print("the web page: driver, supplies, options in words, labels by name; media set to 4 x 2 in; "
          "test page pressed; the last label's picture; screenshots " + screenshot)
finally:
    if session:
        try:
            call("DELETE", "/session/" + session, timeout=20)
        except Exception:
            pass
    driver.terminate()
    try:
        driver.wait(10)
    except subprocess.TimeoutExpired:
        driver.kill()
        driver.wait()
