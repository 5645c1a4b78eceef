#!/usr/bin/env python3
"""The main road in the real program with the real, current yt-dlp.

Run under a display (xvfb-run). Starts Halvexa with the yt-dlp in
/work/shared/tools/yt-dlp (as it is, no wrapper), Debian's ffmpeg and ffprobe
and a temporary home, attaches WebKitWebDriver to it, and does what a user
does: types a link into the paste box, analyses it, accepts the notice about
other sites, sees the video in the selection dialog, picks a quality, orders
the download, follows the card through its live progress to Completed, finds
the file in the download folder and the entry in the history, and quits.

There is no network: the program and its yt-dlp inherit an http_proxy that
names a loopback server of this test, which plays the video site. Its page
holds a player set-up that yt-dlp's generic extractor reads; its clip, made
here by ffmpeg, is sent in small pieces with pauses so the download lasts
long enough for the page to show its progress.
"""

import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

# The road test's helpers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from road_test import BUTTON, Page, card_state, order_in_720p  # noqa: E402
from window_test import (expect_none_left, free_port, quit_program,  # noqa: E402
                         run_session, test_home, window_arguments)

YT_DLP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                      "shared", "tools", "yt-dlp", "yt-dlp")

VIDEO_ID = "halvexaRoad01"
TITLE = "Served clip"
LINK = f"http://vimeo.com/halvexa/{VIDEO_ID}"
MEDIA = f"http://vimeo.com/media/{VIDEO_ID}.mp4"
CLIP_SECONDS = 4
# The clip goes out in about this many pieces, one every PIECE_PAUSE seconds.
PIECES, PIECE_PAUSE = 60, 0.05

PAGE = ('<!doctype html><html><head><title>Served clip</title></head><body>'
        '<div id="player"></div><script>jwplayer("player").setup({"sources":[{"file":"'
        + MEDIA + '","type":"mp4","label":"720p","width":1280,"height":720}],'
        '"title":"Served clip"});</script></body></html>')


class ClipSite:
    """The whole web for yt-dlp, reached as its HTTP proxy: the video page, its
    clip (sent slowly, with its length) and 404 for anything else."""

    def __init__(self, clip):
        self.clip = clip
        self.requests = []
        self.lock = threading.Lock()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                # Through a proxy the request line names the whole link.
                with site.lock:
                    site.requests.append(self.path)
                if self.path == LINK:
                    self.answer(200, PAGE.encode(), "text/html; charset=utf-8")
                elif self.path == MEDIA:
                    self.send_clip()
                else:
                    self.answer(404, b"not here", "text/plain")

            def answer(self, status, body, kind):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def send_clip(self):
                body, start = site.clip, 0
                wanted = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
                if wanted:
                    start = int(wanted.group(1))
                    end = int(wanted.group(2)) if wanted.group(2) else len(body) - 1
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{end}/{len(body)}")
                    body = body[start:end + 1]
                else:
                    self.send_response(200)
                self.send_header("Content-Type", "video/mp4")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Accept-Ranges", "bytes")
                self.end_headers()
                piece = max(1024, len(site.clip) // PIECES)
                try:
                    for at in range(0, len(body), piece):
                        self.wfile.write(body[at:at + piece])
                        self.wfile.flush()
                        time.sleep(PIECE_PAUSE)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def proxy(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def asked(self, link):
        with self.lock:
            return self.requests.count(link)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def make_clip(path, ffmpeg):
    """A 720p clip with sound, a few seconds long."""
    subprocess.run([ffmpeg, "-v", "error", "-f", "lavfi", "-i",
                    f"testsrc=size=1280x720:rate=25:duration={CLIP_SECONDS}", "-f", "lavfi",
                    "-i", f"sine=frequency=440:duration={CLIP_SECONDS}", "-c:v", "libx264",
                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
                    path], check=True)


def probe(ffprobe, path):
    """The file's streams and length as ffprobe reads them, or None."""
    run = subprocess.run([ffprobe, "-v", "error", "-print_format", "json", "-show_streams",
                          "-show_format", path], capture_output=True, text=True)
    if run.returncode != 0:
        return None
    data = json.loads(run.stdout)
    streams = [(s.get("codec_type"), s.get("codec_name"), s.get("width"), s.get("height"))
               for s in data.get("streams", [])]
    return {"streams": streams, "duration": float(data.get("format", {}).get("duration", 0))}


def follow_card(page, title, limit, shot):
    """Reads the card titled `title` until it ends (completed, failed or
    cancelled) and gives every state seen on the way, the last one last. The
    first time it shows a percent above 0 while downloading, `shot` takes a
    picture of it."""
    seen = []
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        state = card_state(page, title)
        if state and (not seen or state != seen[-1]):
            if shot and state["status"] == "downloading" and (percent(state) or 0) > 0:
                shot()
                shot = None
            seen.append(state)
        if state and state["status"] in ("completed", "failed", "cancelled", "skipped"):
            break
        time.sleep(0.03)
    return seen


def percent(state):
    found = re.fullmatch(r"(\d+(?:\.\d+)?)%", state.get("progress") or "")
    return float(found.group(1)) if found else None


def road(page, site, downloads, clip_file, ffprobe, limit):
    c = page.c
    box = page.element("the home page shows the paste box",
                       'return document.querySelector("textarea[aria-label^=\\"Paste a link\\"]");')
    page.click(box)
    page.keys(box, LINK)
    page.wait("the paste box holds the typed link",
              "return arguments[0].value === arguments[1];", box, LINK)
    page.wait("the box shows the Vimeo badge",
              'return document.querySelectorAll("[data-badges] [data-site=vimeo]").length === 1;')

    # The first link from a site other than YouTube brings the notice first.
    page.click(page.element("Analyze is enabled", BUTTON, "Analyze", None))
    dialog = '[role="dialog"]'
    page.wait("the notice about other sites opens", """
const d = document.querySelector(arguments[0]);
return d && d.innerText.includes("Before you download from other sites");""", dialog)
    page.click(page.element("the notice can be accepted", BUTTON, "I understand", dialog))

    # yt-dlp itself reads the served page, so the analysis can take a while.
    shown = page.wait("the selection dialog opens with a video", """
const d = document.querySelector(arguments[0]);
const rows = d ? [...d.querySelectorAll("[data-video]")] : [];
const count = d && d.querySelector("[data-count]");
return rows.length && count ? {ids: rows.map((r) => r.getAttribute("data-video")),
                               rows: rows.map((r) => r.innerText),
                               count: count.textContent.trim()} : null;""", dialog,
                      limit=limit)
    c.expect(bool(shown) and shown["ids"] == ["vimeo-" + VIDEO_ID] and
             shown["count"].startswith("1 video"),
             f"the served video is the one in the dialog, selected: {shown}")
    c.expect(bool(shown) and TITLE in shown["rows"][0] and "720p" in shown["rows"][0],
             f"its row shows the title yt-dlp read and its best quality: {shown}")
    c.expect(site.asked(LINK) >= 1, "the analysis fetched the page through the proxy")
    page.screenshot("real-1-selection")

    order_in_720p(page, dialog, 1)

    # The card from the order to its end, as the user watches it.
    seen = follow_card(page, TITLE, limit, lambda: page.screenshot("real-2-downloading"))
    done = seen[-1] if seen else None
    before = [s for s in seen if s["status"] != "completed"]
    steps = [(s["status"], s["progress"], s["bar"], s["bytes"], s["speed"]) for s in before]
    c.expect(bool(done) and done["status"] == "completed" and "Completed" in done["text"],
             f"the card reaches Completed: {str(done)[:400]}")
    c.expect(any(s["status"] == "downloading" and (percent(s) or 0) > 0 for s in before),
             f"the card showed a percent above 0 while downloading: {steps}")
    top = max([s["bar"] for s in before if s["bar"] is not None], default=None)
    c.expect(top is not None and top >= 80,
             f"the bar rose near its end before Completed (its top: {top}): {steps}")
    c.expect(any(s["status"] == "downloading" and re.fullmatch(r".+ / .+", s["bytes"] or "") and
                 (s["speed"] or "").endswith("/s") for s in before),
             f"the card showed how much of the clip had come and how fast: {steps}")
    bars = [s["bar"] for s in before if s["bar"] is not None]
    c.expect(bars == sorted(bars), f"the bar never went back: {steps}")
    c.expect(bool(done) and "720p" in done["text"], f"the card names its quality: {str(done)[:300]}")
    c.expect(site.asked(MEDIA) >= 1, "the download fetched the clip through the proxy")
    page.screenshot("real-3-completed")

    # The file in the download folder is the whole clip.
    output = done.get("output") if done else None
    c.expect(bool(output) and os.path.dirname(output) == downloads and os.path.isfile(output),
             f"the card names a file in the download folder: {output!r} "
             f"(the folder holds {sorted(os.listdir(downloads))})")
    if output and os.path.isfile(output):
        served = probe(ffprobe, clip_file)
        got = probe(ffprobe, output)
        same_size = os.path.getsize(output) == os.path.getsize(clip_file)
        c.expect(bool(got) and ("video", "h264", 1280, 720) in got["streams"] and
                 ("audio", "aac", None, None) in got["streams"] and
                 abs(got["duration"] - served["duration"]) < 0.5,
                 f"the file holds the whole clip (served {served}, {os.path.getsize(clip_file)}"
                 f" bytes; saved {got}, {os.path.getsize(output)} bytes, same size: {same_size})")
    left = [n for n in os.listdir(downloads) if n.endswith((".part", ".ytdl")) or ".temp." in n]
    c.expect(not left, f"no partial files are left in the download folder: {left}")
    page.wait("the summary counts it", """
const s = document.querySelector("[data-summary]");
return s && s.textContent.trim() === "1 completed";""")

    page.click(page.element("the sidebar has History",
                            'return document.querySelector(\'nav button[data-view="history"]\');'))
    entry = page.wait("the history lists the served clip", """
const e = [...document.querySelectorAll("[data-history]")].find((x) => x.innerText.includes(arguments[0]));
return e ? e.innerText : null;""", TITLE)
    c.expect(bool(entry) and "Downloaded" in entry, f"with its status: {entry!r}")
    page.screenshot("real-4-history")


def main():
    ap = window_arguments(30.0)
    ap.add_argument("--ytdlp", default=YT_DLP)
    ap.add_argument("--slow-timeout", type=float, default=120.0,
                    help="limit for the steps that wait on yt-dlp itself")
    ap.add_argument("--screenshots", default=os.environ.get("HALVEXA_SCREENSHOTS"),
                    help="folder for a picture of each step")
    opts = ap.parse_args()
    ytdlp = os.path.realpath(opts.ytdlp)
    if not os.access(ytdlp, os.X_OK):
        print(f"the current yt-dlp is needed at {ytdlp}", file=sys.stderr)
        return 1
    ffmpeg, ffprobe = shutil.which("ffmpeg"), shutil.which("ffprobe")
    if not (ffmpeg and ffprobe):
        print("ffmpeg and ffprobe are needed", file=sys.stderr)
        return 1
    if opts.screenshots:
        os.makedirs(opts.screenshots, exist_ok=True)

    home, env = test_home("halvexa-real-road-")
    env["XDG_CACHE_HOME"] = os.path.join(home.name, "cache")
    config = env["XDG_CONFIG_HOME"]
    downloads = os.path.join(home.name, "Saved videos")
    for folder in (config, downloads):
        os.makedirs(folder)
    with open(os.path.join(config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Saved videos"\n')
    clip_file = os.path.join(home.name, "clip.mp4")
    make_clip(clip_file, ffmpeg)
    with open(clip_file, "rb") as f:
        site = ClipSite(f.read())

    # Plain web requests reach the test's site; anything else meets a closed
    # local port; the inspector link to the driver stays direct.
    closed = f"http://127.0.0.1:{free_port()}"
    app_env = {**env, "YT_DLP_PATH": ytdlp, "FFMPEG_PATH": ffmpeg, "FFPROBE_PATH": ffprobe,
               "http_proxy": site.proxy, "HTTP_PROXY": site.proxy,
               "https_proxy": closed, "HTTPS_PROXY": closed, "ALL_PROXY": closed,
               "NO_PROXY": "127.0.0.1", "no_proxy": "127.0.0.1"}

    def body(d, checks, app_proc, log_path):
        page = Page(d, checks, opts.timeout, opts.screenshots)
        road(page, site, downloads, clip_file, ffprobe, opts.slow_timeout)
        # Asked to quit, the program ends and leaves none of its processes.
        expect_none_left(checks, quit_program(checks, app_proc, opts.timeout))

    try:
        return run_session(opts, app_env, env, home, body)
    finally:
        site.stop()


if __name__ == "__main__":
    sys.exit(main())
