#!/usr/bin/env python3
"""A working session in the real window, for as long as asked.

Run under a display with a session bus:

    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \\
      python3 bench/soak.py --app build/default/src/halvexa --seconds 1800

Halvexa runs with the current yt-dlp of ../shared/tools/yt-dlp and Debian's
ffmpeg and ffprobe; its plain web requests go to a loopback server of this
script, which plays a video site (pages yt-dlp's generic extractor reads,
clips made here by ffmpeg, sent slowly so that downloads last). Through the
page's own controls the soak orders batches from the Home page, acts on the
cards at random (pause, resume, cancel, retry, drag to reorder, clear
completed), visits the views, saves the settings and analyses links it then
does not order. At the end it checks the queue against the page, quits the
program and reads what it left:

- crashes: the program or its web process ended on its own, or the program
  did not quit cleanly when asked to;
- jobs without an end: every ordered job is in the queue, its History
  entries are its ends as the page heard them (a job still open at the last
  look is recorded once, as Cancelled at the quit or with the end it reached
  before it), and at the end the queue holds the status
  and order the page shows;
- wrong files: every completed job's file is there and is the clip served for
  its video, nothing else is left in the download folder, and the files that
  were there before the run are untouched.

It prints the resident memory of the main and the web process at the start and
at the end, and fails on any crash, job without an end or wrong file. The
random choices come from the seed it prints: --seed replays them (the timing of
a loaded machine does not replay)."""

import argparse
import hashlib
import http.server
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "tests", "platform"))
sys.path.insert(0, HERE)
from bridge_stress import memory  # noqa: E402
from road_test import (BUTTON, CARD, ENTER, FIND_CARD, RELEASE, SHIFT, Page,  # noqa: E402
                       card_button, order_in_720p)
from window_test import Checks, free_port, launch, test_home, wait_until  # noqa: E402

YT_DLP = os.path.join(HERE, "..", "..", "shared", "tools", "yt-dlp", "yt-dlp")

# The served clips: one per look, so that a file tells which clip it holds.
CLIPS = [("320x240", 440), ("352x288", 660), ("256x144", 880)]
CLIP_SECONDS = 6
# A clip goes out in this many pieces, one every PIECE_PAUSE seconds.
PIECES, PIECE_PAUSE = 40, 0.15
END_STATUSES = ("completed", "failed", "cancelled", "skipped")
# Jobs not yet ended above which no new batch is ordered.
OPEN_LIMIT = 6


def link_of(vid):
    return f"http://vimeo.com/halvexa/{vid}"


def media_of(vid):
    return f"http://vimeo.com/media/{vid}.mp4"


def title_of(vid):
    return f"Soak clip {vid}"


def page_of(vid):
    return ('<!doctype html><html><head><title>' + title_of(vid) + '</title></head><body>'
            '<div id="player"></div><script>jwplayer("player").setup({"sources":[{"file":"'
            + media_of(vid) + '","type":"mp4","label":"720p","width":1280,"height":720}],'
            '"title":"' + title_of(vid) + '"});</script></body></html>').encode()


class Site:
    """The web for yt-dlp, reached as its HTTP proxy: every video's page and its
    clip (sent slowly, with ranges), 404 for anything else."""

    def __init__(self, clips):
        self.clips = clips
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                page = re.fullmatch(r"http://vimeo\.com/halvexa/(soak\d+n\d+)", self.path)
                media = re.fullmatch(r"http://vimeo\.com/media/(soak\d+n\d+)\.mp4", self.path)
                if page:
                    self.answer(200, page_of(page.group(1)), "text/html; charset=utf-8")
                elif media:
                    self.send_clip(site.clip_for(media.group(1)))
                else:
                    self.answer(404, b"not here", "text/plain")

            def answer(self, status, body, kind):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # a yt-dlp that was stopped

            def send_clip(self, clip):
                body, start = clip, 0
                wanted = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
                if wanted:
                    start = int(wanted.group(1))
                    end = int(wanted.group(2)) if wanted.group(2) else len(clip) - 1
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{end}/{len(clip)}")
                    body = clip[start:end + 1]
                else:
                    self.send_response(200)
                self.send_header("Content-Type", "video/mp4")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Accept-Ranges", "bytes")
                self.end_headers()
                piece = max(1024, len(clip) // PIECES)
                try:
                    for at in range(0, len(body), piece):
                        self.wfile.write(body[at:at + piece])
                        self.wfile.flush()
                        time.sleep(PIECE_PAUSE)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def clip_for(self, vid):
        return self.clips[int(vid.rsplit("n", 1)[1]) % len(self.clips)]

    @property
    def proxy(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def make_clips(folder, ffmpeg):
    clips = []
    for n, (size, tone) in enumerate(CLIPS):
        path = os.path.join(folder, f"clip{n}.mp4")
        subprocess.run([ffmpeg, "-v", "error", "-f", "lavfi", "-i",
                        f"testsrc=size={size}:rate=15:duration={CLIP_SECONDS}", "-f", "lavfi",
                        "-i", f"sine=frequency={tone}:duration={CLIP_SECONDS}", "-c:v",
                        "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                        "-shortest", path], check=True)
        with open(path, "rb") as f:
            clips.append(f.read())
    return clips


def streams_digest(ffmpeg, path):
    """The hash of every stream's packets: the same for the served clip and a
    file that holds it in another container or with other tags."""
    run = subprocess.run([ffmpeg, "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f",
                          "streamhash", "-hash", "sha256", "-"], capture_output=True, text=True)
    return run.stdout if run.returncode == 0 and run.stdout else None


def digest(data):
    return hashlib.sha256(data).hexdigest()


def file_digest(path):
    with open(path, "rb") as f:
        return digest(f.read())


class Quiet(Checks):
    """The page helpers' checks, kept rather than printed: a wait that runs out
    on a loaded machine is a note, not a finding; the findings are checked at
    the end."""

    def __init__(self, driver):
        super().__init__(driver)
        self.notes = []

    def expect(self, ok, what):
        if not ok:
            self.notes.append(what)
            self.failures.clear()


# Every status event of the queue, kept in the page from the start.
LISTEN = """
const ipc = window.__HALVEXA_IPC__;
if (window.__soak) { done(true); return; }
window.__soak = {statuses: []};
const last = {};
const hear = (p, from) => {
  // Progress events carry the steps between the ends (merging, for one); each
  // change is noted once. Only status events announce an end.
  if (from === "progress" && (last[p.taskId] === p.status || !p.status ||
      ["completed", "failed", "cancelled", "skipped"].includes(p.status))) return;
  last[p.taskId] = p.status;
  window.__soak.statuses.push([p.taskId, p.status, p.outputPath || null]);
};
Promise.all([
  ipc.listen("download://status", (e) => hear(e.payload || {}, "status")),
  ipc.listen("download://progress", (e) => hear(e.payload || {}, "progress")),
]).then(() => done(true), (e) => done({error: String(e)}));"""

CARDS = FIND_CARD + """
return [...document.querySelectorAll("[data-task]")].map((c) => ({
  id: c.getAttribute("data-task"), status: c.getAttribute("data-status"), title: cardTitle(c)}));"""

VIEW_NOW = """document.querySelector('[data-pane="main"]').getAttribute("data-view")"""
VIEW = f"return {VIEW_NOW};"
NAV = """return document.querySelector(`nav button[data-view="${arguments[0]}"]`);"""
DIALOG = '[role="dialog"]'
BOX = 'return document.querySelector("textarea[aria-label^=\\"Paste a link\\"]");'


class Soak:
    def __init__(self, page, rng, slow):
        self.page = page
        self.c = page.c
        self.rng = rng
        self.slow = slow
        self.next_video = 0
        self.seed_tag = None
        self.ordered = {}  # video id -> title
        self.jobs = {}  # job id -> {"url", "title"}
        self.cancels = {}  # title -> Cancel clicks
        self.counts = {"batches": 0, "analyses": 0, "pause": 0, "resume": 0, "cancel": 0,
                       "retry": 0, "drag": 0, "clear": 0, "views": 0, "settings": 0}

    def new_videos(self, count):
        out = []
        for _ in range(count):
            out.append(f"soak{self.seed_tag}n{self.next_video:04d}")
            self.next_video += 1
        return out

    def go(self, view):
        page = self.page
        # A dialog left open (History, a menu) would take the click.
        self.close_dialogs()
        page.click(page.element(f"the sidebar has {view}", NAV, view))
        if view == "history":
            # The history opens over the view it was asked from.
            page.wait("the history shows", 'return document.querySelector(arguments[0]);',
                      DIALOG)
        else:
            page.wait(f"the {view} view shows", f"return {VIEW_NOW} === arguments[0];", view)

    def close_dialogs(self):
        for _ in range(3):
            close = self.page.js(
                'return document.querySelector(\'[role="dialog"] button[aria-label="Close"]\');')
            if not close:
                return
            self.page.click(close)
            self.page.wait("the dialog closes", 'return !document.querySelector(arguments[0]);',
                           DIALOG)

    def analyse(self, videos):
        """Types the links into the paste box and analyses them; gives whether the
        selection dialog shows every one of them."""
        page = self.page
        self.go("home")
        box = page.element("the paste box", BOX)
        text = "\n".join(link_of(v) for v in videos)
        # The driver's synthesised keys now and then lose a Shift on a busy
        # machine (a ";" for a ":"): what the box holds is read back and typed
        # again until it is the links.
        for _ in range(4):
            clear = page.js(
                'return document.querySelector(\'button[aria-label="Clear all links"]\');')
            if clear:
                page.click(clear)
            page.wait("the box is empty", "return arguments[0].value === '';", box)
            page.click(box)
            for n, vid in enumerate(videos):
                if n:
                    page.keys(box, SHIFT + ENTER + RELEASE)
                page.keys(box, link_of(vid))
            if wait_until(lambda: page.js("return arguments[0].value.trim();", box) == text, 2):
                break
        else:
            self.c.expect(False, f"the box never held the typed links: {text!r}")
            return False
        page.click(page.element("Analyze is enabled", BUTTON, "Analyze", None))
        ids = ["vimeo-" + v for v in videos]
        deadline = time.monotonic() + self.slow
        busy_seen, idle_since = False, None
        while time.monotonic() < deadline:
            shown = page.js("""
const d = document.querySelector(arguments[0]);
if (!d) return [...document.querySelectorAll("button")].some(
  (b) => b.textContent.includes("Analyzing")) ? "busy" : null;
if (d.innerText.includes("Before you download from other sites")) return "notice";
const rows = [...d.querySelectorAll("[data-video]")].map((r) => r.getAttribute("data-video"));
return rows.length ? rows : null;""", DIALOG)
            if shown == "busy":
                busy_seen, idle_since = True, None
            elif shown is None and busy_seen:
                # The analysis ended without a selection (its error is on the page).
                idle_since = idle_since or time.monotonic()
                if time.monotonic() - idle_since > 3:
                    self.c.expect(False, f"the analysis of {ids} ended without a selection")
                    return False
            elif shown == "notice":
                page.click(page.element("the notice can be accepted", BUTTON, "I understand",
                                        DIALOG))
            elif shown:
                ok = sorted(shown) == sorted(ids)
                self.c.expect(ok, f"the dialog shows the analysed videos: {shown} for {ids}")
                return ok
            time.sleep(0.2)
        self.c.expect(False, f"no selection dialog for {ids}")
        return False

    def order_batch(self):
        videos = self.new_videos(self.rng.randint(1, 4))
        if not self.analyse(videos):
            self.close_dialogs()
            return
        order_in_720p(self.page, DIALOG, len(videos))
        if self.page.js("return !!document.querySelector(arguments[0]);", DIALOG):
            self.close_dialogs()  # the order did not go through
            return
        for v in videos:
            self.ordered[v] = title_of(v)
        self.counts["batches"] += 1
        titles = {title_of(v) for v in videos}
        self.c.expect(wait_until(lambda: titles <= {j["title"] for j in self.learn_jobs()},
                                 self.page.limit), f"the queue lists the batch {sorted(titles)}")

    def analysis_only(self):
        videos = self.new_videos(self.rng.randint(1, 3))
        self.analyse(videos)
        self.counts["analyses"] += 1
        self.close_dialogs()

    def learn_jobs(self):
        queue = self.c.invoke("get_queue").get("value") or []
        for j in queue:
            self.jobs.setdefault(j["id"], {"url": j.get("url"), "title": j.get("title")})
        return queue

    def cards(self):
        try:
            return self.page.js(CARDS) or []
        except AssertionError:
            return []

    def card_action(self):
        page = self.page
        if page.js(VIEW) != "downloads":
            self.go("downloads")
        cards = self.cards()
        if not cards:
            return
        card = self.rng.choice(cards)
        title, status = card["title"], card["status"]
        if status == "paused":
            self.click_card(title, "Resume", "resume",
                            lambda s: s != "paused")
        elif status in ("queued", "preparing", "downloading", "merging", "processing"):
            if self.rng.random() < 0.6:
                self.click_card(title, "Pause", "pause",
                                lambda s: s == "paused" or s in END_STATUSES)
            else:
                self.menu_action(title, "Cancel", "cancel", lambda s: s in END_STATUSES)
        elif status in ("cancelled", "failed"):
            self.menu_action(title, "Retry", "retry", lambda s: s not in ("cancelled", "failed"))

    def card_status(self, title):
        for c in self.cards():
            if c["title"] == title:
                return c["status"]
        return None

    def click_card(self, title, label, count, reached):
        button = self.page.js(FIND_CARD + """
const card = findCard(arguments[0]);
return card ? card.querySelector(`button[aria-label="${arguments[1]}"]`) : null;""", title, label)
        if not button:
            return
        self.page.click(button)
        self.counts[count] += 1
        self.c.expect(wait_until(lambda: reached(self.card_status(title)), self.page.limit),
                      f"{title}: the card took its {label} ({self.card_status(title)})")

    def menu_action(self, title, item, count, reached):
        if item == "Cancel":
            self.cancels[title] = self.cancels.get(title, 0) + 1
        page = self.page
        page.click(card_button(page, title, "Actions"))
        entry = page.js("""
const menu = document.querySelector('[role="menu"]');
return menu ? [...menu.querySelectorAll('[role="menuitem"]')].find(
  (b) => b.textContent.trim() === arguments[0]) || null : null;""", item)
        if not entry:
            # What the card offers changed under the click: leave the menu.
            page.click(card_button(page, title, "Actions"))
            return
        page.click(entry)
        self.counts[count] += 1
        self.c.expect(wait_until(lambda: reached(self.card_status(title)), page.limit),
                      f"{title}: the card took its {item} ({self.card_status(title)})")

    def drag(self):
        if self.page.js(VIEW) != "downloads":
            self.go("downloads")
        cards = self.cards()
        if len(cards) < 2:
            return
        # Neighbours, so that both are on the screen once one is brought there.
        at = self.rng.randrange(len(cards) - 1)
        a, b = (cards[at], cards[at + 1]) if self.rng.random() < 0.5 else \
            (cards[at + 1], cards[at])
        handle = card_button(self.page, a["title"], "Drag to reorder")
        target = self.page.js(CARD, b["title"])
        if target:
            self.page.js("arguments[0].scrollIntoView({block: 'center'});", target)
        self.page.drag(handle, target)
        self.counts["drag"] += 1

    def clear_completed(self):
        if self.page.js(VIEW) != "downloads":
            self.go("downloads")
        button = self.page.js(BUTTON, "Clear Completed", None)
        if not button:
            return  # nothing to clear
        self.page.click(button)
        self.counts["clear"] += 1
        wait_until(lambda: not any(c["status"] in ("completed", "skipped")
                                   for c in self.cards()), self.page.limit)

    def visit(self):
        view = self.rng.choice(["history", "schedule", "watch", "tools", "about", "home"])
        self.go(view)
        self.counts["views"] += 1
        if view == "history":
            self.close_dialogs()

    def save_settings(self):
        page = self.page
        self.go("settings")
        before = (self.c.invoke("get_settings").get("value") or {}).get("cardGlow", True)
        toggle = page.element("the card glow toggle",
                              """return document.querySelector('[role="switch"][aria-label="Card color glow"]');""")
        page.click(toggle)
        page.click(page.element("Save", BUTTON, "Save", None))
        self.counts["settings"] += 1
        self.c.expect(wait_until(lambda: (self.c.invoke("get_settings").get("value") or {}).get(
            "cardGlow", True) != before, page.limit), "the saved setting is kept")

    def step(self):
        open_jobs = [c for c in self.cards() if c["status"] not in END_STATUSES] \
            if self.page.js(VIEW) == "downloads" else None
        if open_jobs is None:
            self.go("downloads")
            open_jobs = [c for c in self.cards() if c["status"] not in END_STATUSES]
        choices = [(self.card_action, 10), (self.drag, 2), (self.clear_completed, 1),
                   (self.visit, 2), (self.save_settings, 1), (self.analysis_only, 1)]
        if len(open_jobs) < OPEN_LIMIT:
            choices.append((self.order_batch, 3 if open_jobs else 12))
        actions, weights = zip(*choices)
        self.rng.choices(actions, weights)[0]()
        self.learn_jobs()


def settle(soak, limit):
    """Waits until the page's cards are the queue's jobs, in its order and with
    its statuses; gives the findings if they never are."""
    page = soak.page
    if page.js(VIEW) != "downloads":
        soak.go("downloads")
    last = {}

    def same():
        queue = soak.learn_jobs()
        cards = soak.cards()
        last["queue"] = [(j["id"], j["status"]) for j in queue]
        last["cards"] = [(c["id"], c["status"]) for c in cards]
        return last["queue"] == last["cards"]
    if wait_until(same, limit):
        return [], last["queue"]
    return [f"the queue and the page differ: queue {last.get('queue')}, "
            f"page {last.get('cards')}"], last.get("queue") or []


HISTORY_LIMIT = 200  # the History keeps its newest entries only


def history_status(item):
    return str(item.get("status", "")).lower()


def check_ends(soak, statuses, queue, history):
    """Each job's History entries against the ends the page heard; gives the findings."""
    findings = []
    heard = {}
    for job_id, status, _ in statuses:
        heard.setdefault(job_id, []).append(status)
    final = dict(queue)
    by_url = {}
    for item in reversed(history):  # the file holds the newest first
        by_url.setdefault(item.get("url"), []).append(history_status(item))
    titles = {info["title"] for info in soak.jobs.values()}
    for vid, title in soak.ordered.items():
        if title not in titles:
            findings.append(f"an ordered video has no job: {vid}")
    expected_total = 0
    pairs = []
    for job_id, info in soak.jobs.items():
        seen = heard.get(job_id, [])
        for a, b in zip(seen, seen[1:]):
            if a == b and a in END_STATUSES:
                findings.append(f"{info['title']}: its end {a} was announced twice: {seen}")
                break
        ends = [s for s in seen if s in END_STATUSES]
        # Only a Cancel ends a job cancelled while the program runs: a pause is no end.
        if ends.count("cancelled") > soak.cancels.get(info["title"], 0):
            findings.append(f"{info['title']}: cancelled {ends.count('cancelled')} times, "
                            f"asked {soak.cancels.get(info['title'], 0)} times: {seen}")
        if job_id in final:
            last_heard = seen[-1] if seen else "queued"
            if final[job_id] != last_heard:
                findings.append(f"{info['title']}: the queue says {final[job_id]}, the page heard "
                                f"{last_heard} last ({seen})")
            if final[job_id] not in END_STATUSES:
                # Recorded at the quit as cancelled, or with the end it came
                # to between the last look and the quit.
                ends = ends + ["open"]
        elif not ends or ends[-1] not in ("completed", "skipped"):
            findings.append(f"{info['title']}: gone from the queue without completing: {seen}")
        expected_total += len(ends)
        pairs.append((info, ends, by_url.pop(info["url"], []), seen))
    # A History that reached its limit has lost its oldest entries: each job's
    # entries are then the newest of its ends, and only as many are missing as
    # the limit dropped.
    full = len(history) >= HISTORY_LIMIT
    missing = 0
    for info, ends, recorded, seen in pairs:
        if ends[-1:] == ["open"] and recorded and recorded[-1] in END_STATUSES:
            ends = ends[:-1] + [recorded[-1]]
        if recorded == ends:
            continue
        if full and len(recorded) < len(ends) and ends[len(ends) - len(recorded):] == recorded:
            missing += len(ends) - len(recorded)
            continue
        findings.append(f"{info['title']}: History holds {recorded}, its ends were {ends} "
                        f"(statuses heard: {seen})")
    if missing and missing != expected_total - len(history):
        findings.append(f"History dropped {missing} entries of this run's jobs, but only "
                        f"{expected_total - len(history)} went over its limit")
    for url, recorded in by_url.items():
        findings.append(f"History holds {recorded} for {url}, which no job of this run had")
    return findings


def check_files(soak, statuses, history, downloads, clip_streams, ffmpeg, decoys):
    """Every completed job's file against its clip, and the download folder
    against the completed files and the user's own; gives the findings."""
    findings = []
    vid_of = {title_of(vid): vid for vid in soak.ordered}
    for info in soak.jobs.values():
        if (info["title"] or "").startswith(title_of("")):
            vid_of.setdefault(info["title"], info["title"][len(title_of("")):])
    outputs = {}  # file -> title of the job that completed or skipped with it
    # A skip that names a file takes the one an earlier job of the same video
    # left as its own; a skip through the archive names none.
    def owns(status, path):
        return status == "completed" or (status == "skipped" and path)

    for job_id, status, output in statuses:
        if owns(status, output):
            outputs.setdefault(output, soak.jobs.get(job_id, {}).get("title"))
    for item in history:
        path = item.get("filePath") or item.get("file_path")
        if owns(history_status(item), path):
            outputs.setdefault(path, item.get("title"))
    # Videos of jobs that did not complete: a cancel (or the quit) that lands
    # after yt-dlp has put the whole file in place still ends the job
    # cancelled, and the file stays. Only a whole copy of the video's clip
    # may stand so.
    cancelled_vids = {vid_of.get(soak.jobs.get(job_id, {}).get("title"))
                      for job_id, status, _ in statuses if status == "cancelled"}
    cancelled_vids |= {vid_of.get(item.get("title")) for item in history
                       if history_status(item) == "cancelled"}
    cancelled_vids.discard(None)
    def served(vid):  # the streams of the clip served for the video
        return clip_streams[int(vid.rsplit("n", 1)[1]) % len(clip_streams)]

    expected = set()
    for path, title in outputs.items():
        vid = vid_of.get(title)
        if not path or not os.path.isfile(path):
            findings.append(f"{title}: completed, but its file {path!r} is not there")
            continue
        expected.add(os.path.realpath(path))
        if os.path.dirname(os.path.realpath(path)) != os.path.realpath(downloads):
            findings.append(f"{title}: its file is outside the download folder: {path}")
        want = served(vid) if vid else None
        got = streams_digest(ffmpeg, path)
        if got is None or got != want:
            findings.append(f"{title}: its file {path} is not the clip served for it: "
                            f"{got!r}, served {want!r}")
    for name in sorted(os.listdir(downloads)):
        path = os.path.realpath(os.path.join(downloads, name))
        if path in expected:
            continue
        if name in decoys:
            stat = os.stat(path)
            if (file_digest(path), stat.st_mtime_ns) != decoys[name]:
                findings.append(f"a file that was there before the run was changed: {name}")
            continue
        vid = next((v for v in cancelled_vids if f"[{v}]" in name), None)
        if vid and streams_digest(ffmpeg, path) == served(vid):
            continue
        findings.append(f"a file nobody completed is in the download folder: {name}")
    for name in decoys:
        if not os.path.exists(os.path.join(downloads, name)):
            findings.append(f"a file that was there before the run is gone: {name}")
    return findings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--driver", default="WebKitWebDriver")
    ap.add_argument("--ytdlp", default=YT_DLP)
    ap.add_argument("--seconds", type=float, default=180)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--timeout", type=float, default=45.0,
                    help="limit for one state the page or the queue should reach")
    ap.add_argument("--slow-timeout", type=float, default=240.0,
                    help="limit for an analysis by yt-dlp")
    ap.add_argument("--memory-every", type=float, default=300,
                    help="seconds between the resident memory figures on the way")
    ap.add_argument("--report", help="file that gets the summary too")
    opts = ap.parse_args()
    seed = opts.seed if opts.seed is not None else random.SystemRandom().randrange(1, 10**6)
    print(f"soak: seed {seed} (replay its choices with --seed {seed}), {opts.seconds:.0f} s",
          flush=True)
    rng = random.Random(seed)
    ytdlp = os.path.realpath(opts.ytdlp)
    ffmpeg, ffprobe = shutil.which("ffmpeg"), shutil.which("ffprobe")
    if not os.access(ytdlp, os.X_OK) or not (ffmpeg and ffprobe):
        print(f"the current yt-dlp ({ytdlp}), ffmpeg and ffprobe are needed", file=sys.stderr)
        return 1

    home, env = test_home("halvexa-soak-")
    env["XDG_CACHE_HOME"] = os.path.join(home.name, "cache")
    config, data = env["XDG_CONFIG_HOME"], env["XDG_DATA_HOME"]
    downloads = os.path.join(home.name, "Saved videos")
    for folder in (config, downloads):
        os.makedirs(folder)
    with open(os.path.join(config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Saved videos"\n')
    clips = make_clips(home.name, ffmpeg)
    # Files of the user's own that the program must leave as they are, one of
    # them named as a download of this run would be if its id were reused.
    decoys = {}
    for name, body in (("notes.txt", b"the user's own notes\n"),
                       (f"{title_of('soak0n9999')} [vimeo-soak0n9999] [720p].mp4", clips[0])):
        path = os.path.join(downloads, name)
        with open(path, "wb") as f:
            f.write(body)
        os.utime(path, ns=(1_600_000_000_000_000_000, 1_600_000_000_000_000_000))
        st = os.stat(path)
        decoys[name] = (file_digest(path), st.st_mtime_ns)
    site = Site(clips)
    closed = f"http://127.0.0.1:{free_port()}"
    app_env = {**env, "YT_DLP_PATH": ytdlp, "FFMPEG_PATH": ffmpeg, "FFPROBE_PATH": ffprobe,
               "http_proxy": site.proxy, "HTTP_PROXY": site.proxy,
               "https_proxy": closed, "HTTPS_PROXY": closed, "ALL_PROXY": closed,
               "NO_PROXY": "127.0.0.1", "no_proxy": "127.0.0.1"}

    log_path = os.path.join(home.name, "output.log")
    log = open(log_path, "wb")
    app, driver, d = launch(opts.app, opts.driver, opts.timeout, app_env, env, log)
    checks = Quiet(d)
    page = Page(d, checks, opts.timeout, None)
    soak = Soak(page, rng, opts.slow_timeout)
    soak.seed_tag = seed
    crashes, lost, wrong = [], [], []
    memory_start = memory_end = None
    samples = []
    history = []
    statuses, queue = [], []
    steps = 0
    try:
        d.wait_ready(time.monotonic() + opts.timeout)
        d.attach(time.monotonic() + opts.timeout)
        page.wait("the page loads with its bridge",
                  'return document.readyState === "complete" && !!window.__HALVEXA_IPC__;')
        listening = d.run(LISTEN)
        if listening is not True:
            raise AssertionError(f"no listener for the queue's statuses: {listening}")
        memory_start = memory(app.pid)
        started = time.monotonic()
        end = started + opts.seconds
        errors = 0
        while time.monotonic() < end:
            if app.poll() is not None:
                break
            if time.monotonic() - started >= opts.memory_every * (len(samples) + 1):
                samples.append((round(time.monotonic() - started), memory(app.pid)))
            try:
                soak.step()
                errors = 0
            except (AssertionError, OSError) as e:
                # A card that changed under a click, a drag off the screen: the
                # page goes on, and so does the soak, unless the page is gone.
                checks.notes.append(f"step {steps}: {type(e).__name__}: {str(e)[:300]}")
                errors += 1
                if "invalid session id" in str(e) or errors >= 20:
                    raise
            steps += 1
        if app.poll() is None:
            found, queue = settle(soak, 2 * opts.timeout)
            lost += found
            statuses = d.run("done(window.__soak ? window.__soak.statuses : null);")
            if statuses is None:
                crashes.append("the page was loaded again during the run (its web process ended)")
                statuses = []
            memory_end = memory(app.pid)
    except Exception as e:  # noqa: BLE001 - a crash shows here as a dead driver
        if app.poll() is None:
            crashes.append(f"the soak could not go on: {type(e).__name__}: {str(e)[:500]}")
    finally:
        d.stop()
        if app.poll() is not None:
            crashes.append(f"the program ended on its own with {app.returncode}")
        else:
            app.send_signal(signal.SIGTERM)
            try:
                code = app.wait(timeout=4 * opts.timeout)
                if code != 0:
                    crashes.append(f"asked to quit, the program ended with {code}")
            except subprocess.TimeoutExpired:
                crashes.append("asked to quit, the program did not end")
                app.kill()
                app.wait()
        if driver.poll() is None:
            driver.terminate()
        try:
            driver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            driver.kill()
            driver.wait()
        log.close()
        site.stop()
    with open(log_path, errors="replace") as f:
        log_text = f.read()
    if "loading the page again" in log_text:
        crashes.append("the web process ended during the run")
    history_file = os.path.join(data, "com.halvexa.app", "history.json")
    if os.path.exists(history_file):
        with open(history_file, encoding="utf-8") as f:
            history = json.load(f)
    if not crashes:
        lost += check_ends(soak, statuses, queue, history)
        clip_streams = [streams_digest(ffmpeg, os.path.join(home.name, f"clip{n}.mp4"))
                        for n in range(len(clips))]
        wrong += check_files(soak, statuses, history, downloads, clip_streams, ffmpeg,
                             decoys)
    ended = sum(1 for j in soak.jobs if j not in dict(queue)) + \
        sum(1 for _, s in queue if s in END_STATUSES)
    summary = [
        f"soak: seed {seed}, {opts.seconds:.0f} s, {steps} steps, actions {soak.counts}",
        f"jobs ordered {len(soak.ordered)}, jobs {len(soak.jobs)}, ended {ended}, open at the "
        f"quit {len(soak.jobs) - ended}, History entries {len(history)}",
        "ends the page heard: " + ", ".join(
            f"{kind} {sum(1 for _, st, _ in statuses if st == kind)}" for kind in END_STATUSES),
        f"crashes {len(crashes)}, jobs without a true end {len(lost)}, wrong files {len(wrong)}",
        f"resident kB at the start {memory_start}, at the end {memory_end}",
        f"waits that ran out (notes, not findings): {len(checks.notes)}",
    ] + [f"resident kB after {at} s: {figures}" for at, figures in samples]
    findings = [("CRASH", crashes), ("JOB", lost), ("FILE", wrong)]
    text = "\n".join(summary) + "\n"
    for kind, items in findings:
        for item in items:
            text += f"FAIL {kind} {item}\n"
    for note in checks.notes[:20]:
        text += f"note: {note[:300]}\n"
    if crashes or lost or wrong:
        sys.stdout.write(log_text[-30000:])
    sys.stdout.write(text)
    if opts.report:
        with open(opts.report, "w", encoding="utf-8") as f:
            f.write(text)
    if crashes or lost or wrong:
        # The program's own log, its stores and the download folder, for a look.
        with open(os.path.join(home.name, "statuses.json"), "w", encoding="utf-8") as f:
            json.dump({"statuses": statuses, "queue": queue, "jobs": soak.jobs}, f)
        # The temporary home goes when this script ends, so a copy is kept.
        kept = tempfile.mkdtemp(prefix="halvexa-soak-kept-")
        shutil.copytree(home.name, kept, dirs_exist_ok=True, symlinks=True,
                        ignore=shutil.ignore_patterns("runtime"))
        print(f"kept for a look: {kept}")
    home.cleanup()
    return 1 if crashes or lost or wrong else 0


if __name__ == "__main__":
    sys.exit(main())
