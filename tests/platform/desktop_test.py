#!/usr/bin/env python3
"""Halvexa in a desktop session: tray, closing, second launches, shortcuts, clipboard.

Run under a virtual display with a session bus (xvfb-run, dbus-run-session).
A stand-in tray host (desktop_helper watcher) takes the program's tray icon;
WebDriver watches what reaches the page. Checks: the paste card's ring
standing still while another program's window has the focus; the icon and
its menu; a
second launch with a halvexa: link reaching the first, which sends one
deeplink://result; a copied link reaching the page as clipboard://urls in
about a second; a global shortcut analysing the copied link, two spellings
of the same keys refused, and a held shortcut acting once; closing the
window hiding it with one notice; Quit from the tray menu ending the program
with 0; and, with no tray host, closing minimising the window instead.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import launch, poll, wait_until, window_arguments  # noqa: E402
from x11_focus import Focus  # noqa: E402

VIDEO = "https://vimeo.com/76979871"
SHORTCUT_VIDEO = "https://vimeo.com/22439234"
EARLY_VIDEO = "https://vimeo.com/31158841"
# A launch raises the running program's window at most once in this many
# seconds (kDeepLinkRaiseInterval in src/app/deep_links.hpp).
RAISE_INTERVAL = 0.5

# Collects the events of interest in the page, and the marks the test sends itself.
LISTEN = """
const ipc = window.__HALVEXA_IPC__;
window.__seen = [];
Promise.all(["deeplink://result", "clipboard://urls", "app://notice", "downloads://queued",
             "test://mark"].map(
  (name) => ipc.listen(name, (e) => window.__seen.push({event: e.event, payload: e.payload,
                                                        at: Date.now()}))))
  .then(() => done(Date.now()), (e) => done({error: String(e)}));"""

INVOKE = """
const [cmd, args] = arguments;
window.__HALVEXA_IPC__.invoke(cmd, args).then(
  (value) => done({ok: true, value}), (error) => done({ok: false, error}));"""


def gdbus(*args):
    out = subprocess.run(["gdbus", "call", "--session", *args], capture_output=True, text=True,
                         timeout=10)
    if out.returncode != 0:
        print(f"gdbus {' '.join(args)}: {out.stderr.strip()}", flush=True)
        return None
    return out.stdout.strip()


def window_ids(visible_only):
    cmd = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + \
        ["--name", "^Halvexa$"]
    out = subprocess.run(cmd, capture_output=True, text=True)
    return [int(x) for x in out.stdout.split()]


class Session:
    """One run of the program, with WebDriver attached."""

    def __init__(self, opts, env, log, listen=True):
        self.opts = opts
        self.app, self.driver_proc, self.d = launch(opts.app, opts.driver, opts.timeout, env,
                                                    env, log)
        self.d.wait_ready(time.monotonic() + opts.timeout)
        self.d.attach(time.monotonic() + opts.timeout)
        poll(self.d, """
done({ok: document.readyState === "complete" && !!window.__HALVEXA_IPC__});""", opts.timeout)
        # The test's own listeners; without them, only the page's listen.
        if listen:
            self.d.run(LISTEN)
        self.marks = 0

    def seen(self, name):
        return [e for e in self.d.run("done(window.__seen);") if e["event"] == name]

    def wait_seen(self, name, count=1, limit=None):
        wait_until(lambda: len(self.seen(name)) >= count, limit or self.opts.timeout)
        return self.seen(name)

    def seen_after_mark(self, name):
        """The events `name` seen once an event the test sends now has arrived: events
        arrive in order, so one the program sent before it has arrived by then."""
        self.marks += 1
        self.invoke("automation_emit", {"event": "test://mark", "payload": self.marks})
        wait_until(lambda: any(e["payload"] == self.marks for e in self.seen("test://mark")),
                   self.opts.timeout)
        return self.seen(name)

    def exit_code(self):
        """The program's exit code once it has ended on its own; None when it
        is still running after the test's time."""
        try:
            return self.app.wait(timeout=self.opts.timeout)
        except subprocess.TimeoutExpired:
            return None

    def invoke(self, cmd, args=None):
        return self.d.run(INVOKE, cmd, args if args is not None else {})

    def close(self):
        self.d.stop()
        for proc in (self.driver_proc, self.app):
            if proc.poll() is None:
                proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.failures.append(what)


def install_fake_ytdlp(folder):
    here = os.path.dirname(os.path.abspath(__file__))
    tool = os.path.join(folder, "yt-dlp")
    os.symlink(os.path.join(here, "..", "fakes", "fake-ytdlp"), tool)
    with open(os.path.join(here, "..", "fixtures", "ytdlp", "video_full.json"),
              encoding="utf-8") as f:
        video = f.read()
    record = os.path.join(folder, "runs.jsonl")
    with open(os.path.join(folder, "scenario.json"), "w", encoding="utf-8") as f:
        json.dump({"record": record, "steps": [{"stdout": video}]}, f)
    return tool, record


OWNERS = []
# How many times each owner (by text) was asked for its text.
SERVED = {}


def set_clipboard(text, limit):
    """Makes `text` the clipboard's and gives the time (ms) from which it is."""
    # xclip serves the text as the clipboard's owner, in the foreground, until
    # another takes the clipboard; the test ends the ones it started. It says
    # when it owns the clipboard and waits for requests.
    proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-verbose"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    OWNERS.append(proc)
    proc.stdin.write(text.encode())
    proc.stdin.close()
    owned, at = threading.Event(), []

    def read():
        # Read to the end, so that its notes on each request never fill the pipe.
        for line in proc.stdout:
            if not owned.is_set() and line.startswith(b"Waiting for selection requests"):
                at.append(time.time() * 1000)
                owned.set()
            # Printed after each request it served, the first one's before it.
            number = re.match(rb"\s*Waiting for selection request number (\d+)", line)
            if number:
                SERVED[text] = int(number.group(1)) - 1
    threading.Thread(target=read, daemon=True).start()
    owned.wait(limit)
    return at[0] if at else time.time() * 1000


def tray_checks(checks, s, item):
    service, path = item
    title = gdbus("--dest", service, "--object-path", path, "--method",
                  "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Title")
    status = gdbus("--dest", service, "--object-path", path, "--method",
                   "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Status")
    checks.expect(title == "(<'Halvexa'>,)" and status == "(<'Active'>,)",
                  f"the tray icon is up with its title: {title} {status}")
    theme = gdbus("--dest", service, "--object-path", path, "--method",
                  "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem",
                  "IconThemePath")
    folder = re.search(r"'([^']+)'", theme or "")
    checks.expect(bool(folder) and os.path.isfile(
        os.path.join(folder.group(1), "hicolor", "32x32", "apps", "halvexa.png")),
        f"its icon comes from the embedded set: {theme}")
    menu = gdbus("--dest", service, "--object-path", path, "--method",
                 "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu")
    menu_path = re.search(r"objectpath '([^']+)'", menu or "")
    layout = gdbus("--dest", service, "--object-path", menu_path.group(1) if menu_path else "/",
                   "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []") or ""
    items = re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout)
    labels = [label for _, label in items]
    checks.expect(labels == ["Show Halvexa", "Hide", "Quit"], f"the tray menu: {labels}")
    return menu_path.group(1) if menu_path else None, dict((label, int(i)) for i, label in items)


NO_LINK_NOTICE = "Copy a video link first, then press the shortcut."


def held_shortcut_checks(checks, s, opts):
    """A held shortcut acts once: the display repeats its press until it is let go, and
    only the first press is the user's; a new press after it acts again."""
    set_clipboard("no link in here", opts.timeout)
    before = len([n for n in s.seen_after_mark("app://notice")
                  if n["payload"].get("body") == NO_LINK_NOTICE])
    keys = subprocess.Popen([opts.helper, "keys"], stdout=subprocess.PIPE, text=True)
    events = []
    ready = threading.Event()

    def read():
        for line in keys.stdout:
            if line.strip() == "ready":
                ready.set()
            else:
                events.append(line.split())
    threading.Thread(target=read, daemon=True).start()
    try:
        checks.expect(ready.wait(opts.timeout), "the key recorder runs")
        subprocess.run(["xdotool", "keydown", "ctrl+shift+d"], check=False)
        # The display's repeats of the held key, seen as they happen.
        repeated = wait_until(lambda: events.count(["press", "d"]) >= 4, opts.timeout)
        subprocess.run(["xdotool", "keyup", "ctrl+shift+d"], check=False)
        checks.expect(repeated, f"the held key repeats its press: {events.count(['press', 'd'])}")
        checks.expect(wait_until(lambda: ["release", "d"] in events, opts.timeout),
                      "and is let go")
        subprocess.run(["xdotool", "key", "ctrl+shift+d"], check=False)

        def acted():
            return [n for n in s.seen("app://notice")
                    if n["payload"].get("body") == NO_LINK_NOTICE][before:]
        wait_until(lambda: len(acted()) >= 2, opts.timeout)
        s.seen_after_mark("app://notice")
        checks.expect(len(acted()) == 2,
                      f"the held shortcut acted once, the press after it once: {len(acted())} "
                      f"notices for {events.count(['press', 'd'])} presses")
    finally:
        keys.terminate()
        keys.wait()


GLOW = """
const wrap = document.querySelector(".glow-wrap");
done({focus: document.hasFocus(), paused: !wrap || wrap.hasAttribute("data-paused")});"""


def focus_checks(checks, s, limit):
    """The paste card's ring turns while the window has the focus, and stands
    still while another program's window has it."""
    windows = window_ids(True)
    other = Focus(os.environ["DISPLAY"])

    def focus_program():
        for wid in windows:
            subprocess.run(["xdotool", "windowfocus", "--sync", str(wid)], check=False,
                           timeout=limit)

    def reaches(wanted):
        wait_until(lambda: s.d.run(GLOW) == wanted, limit)
        return s.d.run(GLOW)
    try:
        focus_program()
        state = reaches({"focus": True, "paused": False})
        checks.expect(state == {"focus": True, "paused": False},
                      f"with the focus on its window, the page has it and the ring turns: {state}")
        other.give(None)
        state = reaches({"focus": False, "paused": True})
        checks.expect(state == {"focus": False, "paused": True},
                      f"another program's window takes the focus: the ring stands still: {state}")
        focus_program()
        state = reaches({"focus": True, "paused": False})
        checks.expect(state == {"focus": True, "paused": False},
                      f"the focus back on its window, the ring turns again: {state}")
    finally:
        other.close()


def main():
    ap = window_arguments(30.0)
    ap.add_argument("--helper", required=True)
    opts = ap.parse_args()

    home = tempfile.TemporaryDirectory(prefix="halvexa-desktop-")
    runtime = os.path.join(home.name, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    env.update({"HOME": home.name, "XDG_CONFIG_HOME": os.path.join(home.name, "config"),
                "XDG_DATA_HOME": os.path.join(home.name, "data"),
                "XDG_RUNTIME_DIR": runtime, "NO_AT_BRIDGE": "1"})
    env.pop("WAYLAND_DISPLAY", None)
    tools = os.path.join(home.name, "tools")
    os.makedirs(tools)
    ytdlp, record = install_fake_ytdlp(tools)
    env.update({"YT_DLP_PATH": ytdlp, "FFMPEG_PATH": "/bin/true"})
    log_path = os.path.join(home.name, "output.log")
    log = open(log_path, "wb")
    checks = Checks()

    watcher = subprocess.Popen([opts.helper, "watcher"], stdout=subprocess.PIPE, text=True)
    checks.expect(watcher.stdout.readline().strip() == "owned", "the stand-in tray host runs")
    s = None
    try:
        s = Session(opts, env, log)
        focus_checks(checks, s, opts.timeout)
        line = watcher.stdout.readline().split()
        item = (line[1], line[2]) if len(line) == 3 and line[0] == "item" else None
        checks.expect(item is not None, f"the program registers a tray icon: {line}")
        menu_path, menu_ids = tray_checks(checks, s, item) if item else (None, {})

        # A second launch hands its link to the first and ends with 0.
        link = "halvexa://add?url=" + VIDEO.replace(":", "%3A").replace("/", "%2F")
        second = subprocess.run([opts.app, link], env=env, capture_output=True,
                                timeout=3 * opts.timeout)
        checks.expect(second.returncode == 0, f"a second launch ends with 0: {second}")
        s.wait_seen("deeplink://result")
        # The window was raised for the link before its result was sent.
        raised_by = time.monotonic()
        results = s.seen_after_mark("deeplink://result")
        checks.expect(len(results) == 1 and results[0]["payload"] == {
            "id": 1, "accepted": True, "url": VIDEO, "reason": None},
            f"the first instance answers one deeplink://result: {results}")
        # The page puts the link into its paste box and acknowledges it.
        checks.expect(wait_until(lambda: s.invoke("peek_deep_link_results").get("value") == [],
                                 opts.timeout),
                      "the page acknowledges the result")

        # A copied link reaches the page in about a second from when the clipboard has it.
        copied_at = set_clipboard("watch this: " + VIDEO, opts.timeout)
        urls = s.wait_seen("clipboard://urls")
        late = urls[0]["at"] - copied_at if urls else None
        checks.expect(len(urls) == 1 and urls[0]["payload"] == [VIDEO] and late < 1600,
                      f"a copied link reaches the page as clipboard://urls ({late} ms): {urls}")
        # At rest nothing asks the clipboard's owner again: X11 tells of the
        # next copy. Watched for 3 s, in which a watcher that polled would ask
        # four times.
        asked = SERVED.get("watch this: " + VIDEO, 0)
        read_again = wait_until(lambda: SERVED.get("watch this: " + VIDEO, 0) != asked, 3)
        checks.expect(asked >= 1 and not read_again,
                      f"the clipboard is not read at rest: {asked} reads, then "
                      f"{SERVED.get('watch this: ' + VIDEO, 0)}")

        # A global shortcut analyses the copied link (and queues it where the
        # program has its download queue).
        settings = s.invoke("get_settings")["value"]
        settings.update({"globalShortcutsEnabled": True, "rightsNoticeAccepted": True})
        saved = s.invoke("save_settings", {"settings": settings})
        checks.expect(saved.get("ok") is True, f"the shortcuts are registered: {saved}")
        set_clipboard(SHORTCUT_VIDEO, opts.timeout)
        subprocess.run(["xdotool", "key", "ctrl+shift+d"], check=False)

        def analysed():
            try:
                with open(record, encoding="utf-8") as f:
                    return any(SHORTCUT_VIDEO in json.loads(line)["argv"] for line in f)
            except OSError:
                return False
        shortcut_ran = wait_until(analysed, opts.timeout)
        checks.expect(shortcut_ran, "the shortcut analyses the copied link with yt-dlp"
                      f" (notices: {[n['payload'] for n in s.seen('app://notice')]})")
        if s.invoke("get_queue").get("ok"):
            queued = s.wait_seen("downloads://queued")
            checks.expect([e["payload"] for e in queued] == [1],
                          f"and queues it: downloads://queued {queued}")
            # Its download ends (the stand-in yt-dlp saves no file) with a notice
            # of its own, before the close whose notice the icon is to show.
            checks.expect(wait_until(lambda: any(
                n["payload"].get("title") in ("Download completed", "Download failed")
                for n in s.seen("app://notice")), opts.timeout),
                "and its download ends with a notice")

        # Two spellings of the same keys are one shortcut: refused, so that one
        # press never queues both a video and a sound.
        same = dict(settings, shortcutDownloadVideo="Shift+Ctrl+D",
                    shortcutDownloadAudio="CommandOrControl+Shift+D")
        refused = s.invoke("save_settings", {"settings": same})
        checks.expect(refused == {"ok": False, "error": "The two shortcuts must be different."},
                      f"two spellings of the same keys are refused: {refused}")
        saved = s.invoke("save_settings", {"settings": settings})
        checks.expect(saved.get("ok") is True, f"and the shortcuts registered again: {saved}")
        held_shortcut_checks(checks, s, opts)

        # Closing hides the window, with one notice a run.
        ids = window_ids(True)
        checks.expect(len(ids) == 1, f"the window is found: {ids}")
        wid = ids[0] if ids else 0
        subprocess.run([opts.helper, "close", str(wid)], check=False)
        checks.expect(wait_until(lambda: wid not in window_ids(True), opts.timeout),
                      "closing the window hides it")
        notices = s.wait_seen("app://notice")
        # A launch within the raise interval of the link's launch raises nothing.
        time.sleep(max(0.0, raised_by + RAISE_INTERVAL - time.monotonic()))
        subprocess.run([opts.app], env=env, timeout=3 * opts.timeout, check=False)
        checks.expect(wait_until(lambda: wid in window_ids(True), opts.timeout),
                      "a second launch brings the window back")
        subprocess.run([opts.helper, "close", str(wid)], check=False)
        checks.expect(wait_until(lambda: wid not in window_ids(True), opts.timeout),
                      "closing it again hides it again")
        # The shortcut's download has its own notice; only the close notices count.
        notices = [n for n in s.seen_after_mark("app://notice")
                   if n["payload"].get("body", "").startswith("Still running")]
        checks.expect([n["payload"] for n in notices] == [{
            "title": "Halvexa",
            "body": "Still running in the system tray. Click the icon to open it again."}],
            f"with one notice: {notices}")
        if item:
            # The icon takes its title on the window's thread, apart from the page's notice.
            title = [None]

            def titled():
                title[0] = gdbus("--dest", item[0], "--object-path", item[1], "--method",
                                 "org.freedesktop.DBus.Properties.Get",
                                 "org.kde.StatusNotifierItem", "Title")
                return title[0] == "(<'Halvexa \u2014 Halvexa'>,)"
            checks.expect(wait_until(titled, opts.timeout),
                          f"the notice is the icon's title: {title[0]}")

        # Quit from the tray menu ends the program with 0.
        if menu_path and "Quit" in menu_ids:
            gdbus("--dest", item[0], "--object-path", menu_path, "--method",
                  "com.canonical.dbusmenu.Event", str(menu_ids["Quit"]), "clicked",
                  "<int32 0>", "0")
            code = s.exit_code()
            checks.expect(code == 0, f"Quit in the tray menu ends the program with 0: {code}")
        s.close()
        s = None

        # Without a tray host nothing could bring a hidden window back:
        # closing the window quits, as the tray's Quit does.
        watcher.terminate()
        watcher.wait()
        # A link copied before the start reaches the page's paste box, though
        # the first look at the clipboard comes before the page listens.
        # (Kept for the first listener, which here must be the page's.)
        set_clipboard(EARLY_VIDEO, opts.timeout)
        s = Session(opts, env, log, listen=False)
        box = poll(s.d, """
const box = document.querySelector("textarea");
done({ok: !!box && box.value.includes(arguments[0]), value: box && box.value});""",
                   opts.timeout, EARLY_VIDEO)
        checks.expect(box and box.get("ok"),
                      f"a link copied before the start is in the paste box: {box}")
        ids = window_ids(True)
        wid = ids[0] if ids else 0
        subprocess.run([opts.helper, "close", str(wid)], check=False)
        code = s.exit_code()
        checks.expect(code == 0, f"without a tray host closing the window quits with 0: {code}")
        s.close()
        s = None
    finally:
        if s:
            s.close()
        if watcher.poll() is None:
            watcher.terminate()
            watcher.wait()
        for proc in OWNERS:
            if proc.poll() is None:
                proc.terminate()
            proc.wait()
        log.close()
        if os.environ.get("HALVEXA_TEST_VERBOSE"):
            with open(log_path, errors="replace") as f:
                sys.stdout.write(f.read())
        home.cleanup()
    if checks.failures:
        print(f"{len(checks.failures)} check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
