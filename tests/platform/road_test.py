#!/usr/bin/env python3
"""The main road in the real program, through the page's own controls.

Run under a display (xvfb-run). Starts Halvexa with the stand-in yt-dlp, Debian's
ffmpeg and ffprobe and a temporary home, attaches WebKitWebDriver to it, and then
does what a user does: types one link into the paste box and pastes a second
from the clipboard, analyses, picks the quality in the selection dialog, orders
the download and follows both cards on the downloads page (live progress,
merging, completed; pause and resume; cancel and retry; a drag that reorders the
queue), finds the entry in the history and the file in the download folder, and
at last quits with a download running and looks for anything left behind.

The stand-in's downloads wait for go-ahead files the test creates, so every
step waits on what the page shows, never on time.
"""

import contextlib
import json
import os
import shutil
import subprocess
import sys
import time

# The window test's helpers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import (expect_none_left, free_port, group_members,  # noqa: E402
                         quit_program, run_session, running, test_home, wait_for_run,
                         wait_until, window_arguments)

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
SHIFT, CONTROL, ENTER, RELEASE = "\ue008", "\ue009", "\ue007", "\ue000"

CLIP_A = {"id": "roadClipA01", "title": "Road clip A", "uploader": "Road Channel"}
CLIP_B = {"id": "roadClipB02", "title": "Road clip B", "uploader": "Other Channel"}
LINK_A = "https://www.youtube.com/watch?v=" + CLIP_A["id"]
LINK_B = "https://www.youtube.com/watch?v=" + CLIP_B["id"]


def probe_line(clip, link):
    """One --dump-json line as yt-dlp prints it for a plain video."""
    return json.dumps({
        "id": clip["id"], "title": clip["title"], "uploader": clip["uploader"],
        "duration": 75, "webpage_url": link, "thumbnail": "",
        "formats": [{"format_id": "136", "vcodec": "avc1", "acodec": "none", "height": 720},
                    {"format_id": "137", "vcodec": "avc1", "acodec": "none", "height": 1080},
                    {"format_id": "140", "vcodec": "none", "acodec": "mp4a", "language": "en"}],
    }) + "\n"


def write_scenario(folder, clip_file):
    """The stand-in yt-dlp. A's download stops at three gates (before its second
    progress line, before merging, before its file); B's reports progress and hangs
    with a grandchild in its group."""
    tool = os.path.join(folder, "yt-dlp")
    os.symlink(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes",
                            "fake-ytdlp"), tool)
    gates = {name: os.path.join(folder, f"go-{name}") for name in ("progress", "merge", "finish")}
    record = os.path.join(folder, "runs.jsonl")
    line = "[download] {:5.1f}% of    1.00MiB at  256.00KiB/s ETA 00:{:02d}\n"
    stem_a = f"{CLIP_A['title']} [{CLIP_A['id']}] [720p]"
    stem_b = f"{CLIP_B['title']} [{CLIP_B['id']}] [720p]"
    scenario = {
        "record": record,
        "cases": [
            {"when_args": ["--version"], "steps": [{"stdout": "2026.03.01\n"}]},
            {"when_args": ["--dump-json"],
             "steps": [{"stdout": probe_line(CLIP_A, LINK_A) + probe_line(CLIP_B, LINK_B)}]},
            # The lines of the current yt-dlp for a video with separate
            # streams, recorded from it; the stand-in's gates hold it between them.
            {"when_args": ["--newline", LINK_A], "video_id": CLIP_A["id"],
             "steps": [{"stdout": f"[youtube] Extracting URL: {LINK_A}\n"},
                       {"stdout": f"[info] {CLIP_A['id']}: Downloading 1 format(s): 136+140\n"},
                       {"stdout": f"[download] Destination: {{temp}}/{stem_a}.f136.mp4\n"},
                       {"stdout": line.format(10, 4)},
                       {"wait_for": gates["progress"]},
                       {"stdout": line.format(60, 2)},
                       {"wait_for": gates["merge"]},
                       {"stdout": "[download] 100% of    1.00MiB in 00:00:04 at 256.00KiB/s\n"},
                       {"stdout": f"[download] Destination: {{temp}}/{stem_a}.f140.m4a\n"},
                       {"stdout": "[download] 100% of  100.00KiB in 00:00:00 at 1.00MiB/s\n"},
                       {"stdout": f'[Merger] Merging formats into "{{temp}}/{stem_a}.mp4"\n'},
                       {"wait_for": gates["finish"]},
                       {"stdout": f'[MoveFiles] Moving file "{{temp}}/{stem_a}.mp4" to "{{out:mp4}}"\n'},
                       {"copy_file": clip_file, "to": "{out:mp4}"},
                       {"stdout": "FILE::{out:mp4}\n"},
                       {"stdout": "FILE::NA\n"}]},
            {"when_args": ["--newline", LINK_B], "video_id": CLIP_B["id"],
             "steps": [{"stdout": f"[youtube] Extracting URL: {LINK_B}\n"},
                       {"stdout": f"[info] {CLIP_B['id']}: Downloading 1 format(s): 136+140\n"},
                       {"stdout": f"[download] Destination: {{temp}}/{stem_b}.f136.mp4\n"},
                       {"stdout": "[download]  25.0% of    2.00MiB at  512.00KiB/s ETA 00:03\n"},
                       {"grandchild": os.path.join(folder, "b-grandchild.pid")},
                       {"hang": True}]},
        ],
        "steps": [],
    }
    with open(os.path.join(folder, "scenario.json"), "w", encoding="utf-8") as f:
        json.dump(scenario, f)
    return tool, record, gates


def make_clip(path, ffmpeg):
    """A one-second 720p clip with sound, as the finished download."""
    subprocess.run([ffmpeg, "-v", "error", "-f", "lavfi", "-i",
                    "testsrc=size=1280x720:rate=10:duration=1", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path], check=True)


def runs_of(record, link):
    """The recorded download runs of one link, in order."""
    found = []
    if os.path.exists(record):
        with open(record, encoding="utf-8") as f:
            for text in f:
                if text.endswith("\n"):
                    run = json.loads(text)
                    if "--newline" in run["argv"] and link in run["argv"]:
                        found.append(run)
    return found


class Page:
    """The page through WebDriver: element look-ups, real clicks and keys, and
    waits on conditions evaluated in the page."""

    def __init__(self, driver, checks, limit, shots):
        self.d = driver
        self.c = checks
        self.limit = limit
        self.shots = shots

    def js(self, script, *args):
        return self.d.request("POST", f"/session/{self.d.session}/execute/sync",
                              {"script": script, "args": list(args)})["value"]

    def wait(self, what, script, *args, limit=None):
        """Polls `script` until it returns a truthy value; records a failure after
        the limit and returns None."""
        deadline = time.monotonic() + (limit or self.limit)
        last = None
        while True:
            try:
                last = self.js(script, *args)
                if last:
                    self.c.expect(True, what)
                    return last
            except AssertionError as e:
                last = str(e)[:200]
            if time.monotonic() > deadline:
                self.c.expect(False, f"{what} (last seen: {str(last)[:300]})")
                return None
            time.sleep(0.05)

    def element(self, what, script, *args):
        """Waits for `script` to return an element and gives its reference."""
        return self.wait(what, script, *args)

    def click(self, el):
        if el:
            self.d.request("POST", f"/session/{self.d.session}/element/{el[ELEMENT]}/click", {})

    def keys(self, el, text):
        if el:
            self.d.request("POST", f"/session/{self.d.session}/element/{el[ELEMENT]}/value",
                           {"text": text})

    def drag(self, handle, target):
        """Presses the primary button on `handle`, moves over `target` and lets go."""
        if not (handle and target):
            return
        moves = [{"type": "pointerMove", "origin": handle, "x": 0, "y": 0},
                 {"type": "pointerDown", "button": 0},
                 {"type": "pointerMove", "origin": target, "x": 0, "y": 0, "duration": 200},
                 {"type": "pointerUp", "button": 0}]
        self.d.request("POST", f"/session/{self.d.session}/actions",
                       {"actions": [{"type": "pointer", "id": "mouse",
                                     "parameters": {"pointerType": "mouse"},
                                     "actions": moves}]})
        self.d.request("DELETE", f"/session/{self.d.session}/actions")

    def screenshot(self, name):
        """The whole virtual screen (the driver's own screenshot does not answer
        under Xvfb)."""
        if self.shots:
            subprocess.run(["import", "-window", "root",
                            os.path.join(self.shots, name + ".png")], check=False)


# Page look-ups, each returning an element or null.
BUTTON = """
const [text, scope] = arguments;
const root = scope ? document.querySelector(scope) : document;
if (!root) return null;
return [...root.querySelectorAll("button")].find(
  (b) => b.textContent.trim() === text && !b.disabled) || null;"""
# The card whose title line reads `title`.
FIND_CARD = """
const cardTitle = (c) => { const e = c.querySelector(".truncate[title]");
                           return e ? e.getAttribute("title") : null; };
const findCard = (title) => [...document.querySelectorAll("[data-task]")].find((c) => cardTitle(c) === title);
"""
CARD = FIND_CARD + """
return findCard(arguments[0]) || null;"""
# A card's state as the user sees it.
CARD_STATE = FIND_CARD + """
const [title] = arguments;
const card = findCard(title);
if (!card) return null;
const field = (name) => { const e = card.querySelector(`[data-field="${name}"]`);
                          return e ? e.textContent.trim() : null; };
const bar = card.querySelector('[role="progressbar"]');
return {id: card.getAttribute("data-task"), status: card.getAttribute("data-status"),
        output: card.getAttribute("data-output"), text: card.innerText,
        progress: field("progress"), speed: field("speed"), eta: field("eta"),
        bytes: field("bytes"), bar: bar ? Number(bar.getAttribute("aria-valuenow")) : null};"""


def card_state(page, title):
    try:
        return page.js(CARD_STATE, title)
    except AssertionError:
        return None


def wait_card(page, title, what, test):
    """Waits until the card titled `title` satisfies test(state)."""
    deadline = time.monotonic() + page.limit
    state = None
    while time.monotonic() < deadline:
        state = card_state(page, title)
        if state and test(state):
            page.c.expect(True, f"{title}: {what}")
            return state
        time.sleep(0.05)
    page.c.expect(False, f"{title}: {what} (last seen: {str(state)[:400]})")
    return None


def core_status(page, title, status):
    """Waits until the queue itself holds the job titled `title` in `status`."""
    def listed():
        jobs = page.c.invoke("get_queue").get("value") or []
        return any(j.get("title") == title and j.get("status") == status for j in jobs)
    page.c.expect(wait_until(listed, page.limit), f"the queue holds {title} as {status}")


def card_button(page, title, label):
    return page.element(f"{title} has its {label} button", FIND_CARD + """
const [title, label] = arguments;
const card = findCard(title);
return card ? card.querySelector(`button[aria-label="${label}"]`) : null;""", title, label)


def menu_item(page, title, item):
    """Opens the card's actions menu and gives its item."""
    page.click(card_button(page, title, "Actions"))
    return page.element(f"{title}'s menu offers {item}", """
const menu = document.querySelector('[role="menu"]');
return menu ? [...menu.querySelectorAll('[role="menuitem"]')].find(
  (b) => b.textContent.trim() === arguments[0]) || null : null;""", item)


def order_in_720p(page, dialog, count):
    """Chooses 720p with the selection dialog's own quality option and orders
    its `count` videos; the dialog closes."""
    option = page.element("the dialog has the 720p option", """
const s = document.querySelector('[role="dialog"] select[aria-label="Quality"]');
return s ? [...s.options].find((o) => o.value === "720") || null : null;""")
    page.click(option)
    page.wait("the quality reads 720p",
              """return document.querySelector('[role="dialog"] select[aria-label="Quality"]').value === "720";""")
    label = f"DOWNLOAD ({count})"
    page.click(page.element(f"{label} is enabled", BUTTON, label, dialog))
    page.wait("the order closes the dialog", "return !document.querySelector(arguments[0]);", dialog)


@contextlib.contextmanager
def clipboard_holding(text, target="UTF8_STRING"):
    """The clipboard holds `text` as `target` (xclip owns it) until the block
    ends."""
    clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", target],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    clip.stdin.write(text.encode())
    clip.stdin.close()
    try:
        wait_until(lambda: subprocess.run(["xclip", "-o", "-selection", "clipboard"],
                                          capture_output=True).stdout == text.encode(), 10)
        yield
    finally:
        clip.terminate()
        clip.wait()


def road(page, record, gates, downloads, clip_file):
    c = page.c
    box = page.element("the home page shows the paste box",
                       'return document.querySelector("textarea[aria-label^=\\"Paste a link\\"]");')
    # The Paste button reads the clipboard (words without a link, which the
    # clipboard watcher leaves alone). The web view reads only a text/plain
    # copy, which browsers and GTK and Qt programs offer beside UTF8_STRING.
    with clipboard_holding("words to paste", "text/plain;charset=utf-8"):
        page.click(page.element("the home page has the Paste button",
                                'return document.querySelector(\'button[aria-label="Paste from clipboard"]\');'))
        page.wait("the Paste button puts the clipboard's text into the box",
                  "return arguments[0].value === 'words to paste';", box)
    page.click(page.element("the box can be cleared",
                            'return document.querySelector(\'button[aria-label="Clear all links"]\');'))
    page.wait("the box is empty again", "return arguments[0].value === '';", box)
    # One link typed, a second line opened with Shift+Enter, the other link pasted
    # from the clipboard with Ctrl+V.
    page.click(box)
    page.keys(box, LINK_A)
    page.keys(box, SHIFT + ENTER + RELEASE)
    with clipboard_holding(LINK_B):
        page.keys(box, CONTROL + "v" + RELEASE)
        # The clipboard watcher announces the copied link too, before or after the
        # paste: either way the box holds each link once.
        once = ("const lines = arguments[0].value.split('\\n').filter((l) => l.trim() !== '');"
                "return lines.length === 2 && lines[0] === arguments[1] && lines[1] === arguments[2];")
        page.wait("the paste box holds the typed and the pasted link", once, box, LINK_A, LINK_B)
        # Past several of the watcher's polls the link is still there once.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and page.js(once, box, LINK_A, LINK_B):
            time.sleep(0.1)
        page.wait("the watcher's announcement adds no second copy of the pasted link",
                  once, box, LINK_A, LINK_B, limit=0.1)
    page.wait("the box shows the YouTube badge",
              'return document.querySelectorAll("[data-badges] [data-site=youtube]").length === 1;')

    page.click(page.element("Analyze is enabled", BUTTON, "Analyze", None))
    dialog = '[role="dialog"]'
    page.wait("the selection dialog opens with both videos", """
const d = document.querySelector(arguments[0]);
return d && d.querySelector('[data-video="roadClipA01"]') && d.querySelector('[data-video="roadClipB02"]')
  && d.querySelector("[data-count]").textContent.trim() === "2 videos selected";""", dialog)
    row = page.js("""return document.querySelector('[data-video="roadClipA01"]').innerText;""")
    c.expect("Road clip A" in row and "Road Channel" in row and "1080p" in row and "1:15" in row,
             f"a row shows the title, uploader, best quality and length: {row!r}")
    page.wait("the downloads view lies under the dialog",
              'return document.querySelector(\'[data-pane="main"]\').getAttribute("data-view") === "downloads";')
    page.screenshot("1-selection")

    # 720p is chosen with the quality list's own option.
    order_in_720p(page, dialog, 2)

    # A: live progress through the page, then pause and resume.
    # The card's drawn text is polled with the rest: a block of cards drawn
    # for the first time can answer an empty text for a frame.
    wait_card(page, "Road clip A", "downloading with its progress, speed, time left and bytes, "
              "and naming its quality",
              lambda s: s["status"] == "downloading" and s["progress"] == "5%" and
              s["bytes"] == "102 KB / 1.00 MB" and s["speed"] == "256 KB/s" and
              s["eta"] == "00:04" and "720p · Video (MP4)" in s["text"])
    b = wait_card(page, "Road clip B", "downloading",
                  lambda s: s["status"] == "downloading" and s["progress"] == "12%")
    first_a = wait_for_run(record, lambda argv: LINK_A in argv and "--newline" in argv)
    c.expect(first_a is not None and "720" in " ".join(first_a["argv"]),
             "A's yt-dlp asks for 720p")
    page.screenshot("2-downloading")

    page.click(card_button(page, "Road clip A", "Pause"))
    wait_card(page, "Road clip A", "paused, with a Resume button",
              lambda s: s["status"] == "paused" and "Paused" in s["text"])
    if first_a:
        c.expect(wait_until(lambda: not group_members(first_a["pid"]), page.limit),
                 "pausing ends A's yt-dlp and its group")
    # A resume before the queue has taken the pause would end the job cancelled.
    core_status(page, "Road clip A", "paused")
    page.click(card_button(page, "Road clip A", "Resume"))
    c.expect(wait_until(lambda: len(runs_of(record, LINK_A)) == 2, page.limit),
             "resuming starts A's yt-dlp again")
    wait_card(page, "Road clip A", "downloading again after the resume",
              lambda s: s["status"] == "downloading" and s["progress"] == "5%")

    # B: cancel from its menu, then retry from the menu of the cancelled card.
    first_b = runs_of(record, LINK_B)
    page.click(menu_item(page, "Road clip B", "Cancel"))
    wait_card(page, "Road clip B", "cancelled",
              lambda s: s["status"] == "cancelled" and "Cancelled" in s["text"])
    if first_b:
        c.expect(wait_until(lambda: not group_members(first_b[0]["pid"]), page.limit),
                 f"cancelling ends B's yt-dlp and its grandchild: {group_members(first_b[0]['pid'])}")
    core_status(page, "Road clip B", "cancelled")
    page.click(menu_item(page, "Road clip B", "Retry"))
    c.expect(wait_until(lambda: len(runs_of(record, LINK_B)) == 2, page.limit),
             "retrying starts B's yt-dlp again")
    wait_card(page, "Road clip B", "downloading again after the retry",
              lambda s: s["status"] == "downloading" and s["progress"] == "12%")

    # A moves on when its stand-in is let go: more progress, merging, completed.
    open(gates["progress"], "w").close()
    wait_card(page, "Road clip A", "its bar and bytes move on",
              lambda s: s["status"] == "downloading" and s["progress"] == "28%" and
              s["bar"] == 28 and s["bytes"] == "614 KB / 1.00 MB" and s["eta"] == "00:02")
    open(gates["merge"], "w").close()
    wait_card(page, "Road clip A", "merging, without speed or time left",
              lambda s: s["status"] == "merging" and "Merging audio and video..." in s["text"]
              and s["bar"] == 96 and s["speed"] is None and s["eta"] is None)
    open(gates["finish"], "w").close()
    done = wait_card(page, "Road clip A", "completed with its file",
                     lambda s: s["status"] == "completed" and s["output"] and
                     "Completed" in s["text"])
    wanted = os.path.join(downloads, "Road clip A [roadClipA01] [720p].mp4")
    c.expect(bool(done) and done["output"] == wanted, f"A's card names its file: {done}")
    c.expect(os.path.isfile(wanted) and os.path.getsize(wanted) == os.path.getsize(clip_file),
             f"the file is in the download folder: {sorted(os.listdir(downloads))}")
    page.wait("the summary counts it", """
const s = document.querySelector("[data-summary]");
return s && s.textContent.trim() === "1 completed";""")
    page.screenshot("3-completed")

    # A drag of A's handle over B's card puts A second, in the page and the queue.
    page.drag(card_button(page, "Road clip A", "Drag to reorder"),
              page.element("B's card is there", CARD, "Road clip B"))
    order = page.wait("the cards read B, then A", FIND_CARD + """
const titles = [...document.querySelectorAll("[data-task]")].map(cardTitle);
return titles.join(",") === "Road clip B,Road clip A" ? titles : null;""")
    # The page moves the cards at once; the queue takes the order it is sent a moment later.
    titles = []

    def reordered():
        titles[:] = [j.get("title") for j in page.c.invoke("get_queue").get("value") or []]
        return titles == ["Road clip B", "Road clip A"]
    c.expect(bool(order) and wait_until(reordered, page.limit),
             f"the queue holds the new order: {titles}")

    # The history has the finished download.
    page.click(page.element("the sidebar has History",
                            'return document.querySelector(\'nav button[data-view="history"]\');'))
    entry = page.wait("the history lists A as completed", """
const e = [...document.querySelectorAll("[data-history]")].find((x) => x.innerText.includes("Road clip A"));
return e ? e.innerText : null;""")
    c.expect(bool(entry) and "Downloaded" in entry, f"with its status: {entry!r}")
    page.screenshot("4-history")
    page.click(page.element("the history dialog can be closed",
                            'return document.querySelector(\'[role="dialog"] button[aria-label="Close"]\');'))
    page.click(page.element("the sidebar has Downloads",
                            'return document.querySelector(\'nav button[data-view="downloads"]\');'))
    page.wait("back on the downloads page",
              """return document.querySelector('[data-pane="main"]').getAttribute("data-view") === "downloads"
                 && document.querySelectorAll("[data-task]").length === 2;""")
    page.screenshot("5-downloads")
    return runs_of(record, LINK_B)[-1:] or None


def main():
    ap = window_arguments(30.0)
    ap.add_argument("--screenshots", default=os.environ.get("HALVEXA_SCREENSHOTS"),
                    help="folder for a picture of each step")
    opts = ap.parse_args()
    ffmpeg, ffprobe = shutil.which("ffmpeg"), shutil.which("ffprobe")
    if not (ffmpeg and ffprobe and shutil.which("xclip")):
        print("ffmpeg, ffprobe and xclip are needed", file=sys.stderr)
        return 1
    if opts.screenshots:
        os.makedirs(opts.screenshots, exist_ok=True)

    home, env = test_home("halvexa-road-")
    config = env["XDG_CONFIG_HOME"]
    downloads = os.path.join(home.name, "Saved videos")
    tools = os.path.join(home.name, "tools")
    for folder in (config, downloads, tools):
        os.makedirs(folder)
    with open(os.path.join(config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Saved videos"\n')
    clip_file = os.path.join(home.name, "clip.mp4")
    make_clip(clip_file, ffmpeg)
    ytdlp, record, gates = write_scenario(tools, clip_file)

    # The program reaches no network: its web look-ups meet a closed local port
    # (the inspector link to the driver stays direct).
    closed = f"http://127.0.0.1:{free_port()}"
    app_env = {**env, "YT_DLP_PATH": ytdlp, "FFMPEG_PATH": ffmpeg, "FFPROBE_PATH": ffprobe,
               "http_proxy": closed, "https_proxy": closed, "HTTP_PROXY": closed,
               "HTTPS_PROXY": closed, "ALL_PROXY": closed, "NO_PROXY": "127.0.0.1", "no_proxy": "127.0.0.1"}

    def body(d, checks, app_proc, log_path):
        page = Page(d, checks, opts.timeout, opts.screenshots)
        last_b = road(page, record, gates, downloads, clip_file)

        # Asked to quit while B downloads, the program ends and takes every
        # process it started with it.
        c = checks
        c.expect(bool(last_b) and running(last_b[0]["pid"]), "B's download still runs")
        left = quit_program(c, app_proc, opts.timeout)
        if last_b:
            c.expect(wait_until(lambda: not group_members(last_b[0]["pid"]), 5),
                     f"no process is left in the group of B's yt-dlp: "
                     f"{group_members(last_b[0]['pid'])}")
        expect_none_left(c, left)

    return run_session(opts, app_env, env, home, body)


if __name__ == "__main__":
    sys.exit(main())
