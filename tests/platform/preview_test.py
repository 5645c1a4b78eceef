#!/usr/bin/env python3
"""The trim editor in the real window: a clip picked through the native file
dialog plays and seeks in its preview, and the trim runs with the real ffmpeg.

Run under a display (xvfb-run), like window_test.py, whose helpers it uses.
Screenshots go to HALVEXA_SCREENSHOT_DIR when it is set.
"""

import os
import shutil
import subprocess
import sys
import time

from window_test import (answer_file_dialog, install_fake_ytdlp, poll,  # noqa: E402
                         run_session, test_home, window_arguments)


def make_clip(path, codec):
    """A three-second test picture with ffmpeg, in the given video codec."""
    args = {"vp9": ["-c:v", "libvpx-vp9", "-b:v", "200k", "-deadline", "realtime"],
            "h264": ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]}[codec]
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=320x240:rate=25", "-t", "3", *args, path], check=True)


CLICK = """
const el = document.querySelector(arguments[0]);
if (el) el.click();
done({ok: !!el});"""


def click(d, selector, limit):
    """Clicks the element once it is there; gives whether it was."""
    return bool(poll(d, CLICK, limit, selector).get("ok"))


# The preview's state: wanted is a source other than the one given (the clip before).
VIDEO = """
const before = arguments[0];
const v = document.querySelector("[data-trim-editor] video");
if (!v) { done({ok: false, why: "no player"}); return; }
const state = {src: v.currentSrc || v.src, ready: v.readyState, error: v.error && v.error.code,
               duration: v.duration};
state.ok = !!state.src && state.src !== before && v.readyState >= 2;
done(state);"""

SEEK = """
const v = document.querySelector("[data-trim-editor] video");
window.__seeked = {ok: false};
v.addEventListener("seeked", () => { window.__seeked = {ok: true, at: v.currentTime}; },
                   {once: true});
v.currentTime = 1.5;
done(true);"""

# What the asset scheme answers the page for one file, for the log when playback fails.
FETCH = """
const url = window.__HALVEXA_IPC__.convertFileSrc(arguments[0]);
fetch(url).then(
  (r) => done({status: r.status, length: r.headers.get("Content-Length")}),
  (e) => done({error: String(e)}));"""


class PreviewChecks:
    def __init__(self, checks, home, shots):
        self.c = checks
        self.d = checks.d
        self.home = home
        self.shots = shots

    def screenshot(self, name):
        if self.shots:
            subprocess.run(["import", "-window", "root", os.path.join(self.shots, name)],
                           check=False)

    def pick(self, path):
        self.c.expect(click(self.d, "[data-tool-dialog] [data-input]", self.d.timeout),
                      "the input button")
        shown = """
const p = arguments[0];
done({ok: document.querySelector("[data-tool-dialog]").textContent.includes(p.split("/").pop())});"""
        answer_file_dialog("Select files?", path, self.d.timeout,
                           lambda: self.d.run(shown, path).get("ok"))
        return bool(poll(self.d, shown, self.d.timeout, path).get("ok"))

    def preview(self, path, before):
        picked = self.pick(path)
        self.c.expect(picked, f"{os.path.basename(path)} is picked through the native dialog")
        state = poll(self.d, VIDEO, 60, before)
        self.c.expect(bool(state and state.get("ok")),
                      f"the preview of {os.path.basename(path)} becomes playable: {state}")
        if not (state and state.get("ok")):
            print(f"     the asset scheme answers: {self.d.run(FETCH, path)}", flush=True)
            return before
        self.c.expect(state["src"].startswith("blob:"), f"the preview plays a blob: {state['src']}")
        self.d.run(SEEK)
        seeked = poll(self.d, "done(window.__seeked);", self.d.timeout)
        self.c.expect(bool(seeked and seeked["ok"] and abs(seeked["at"] - 1.5) < 0.5),
                      f"the preview seeks: {seeked}")
        return state["src"]

    def run(self):
        media = os.path.join(self.home, "media")
        os.makedirs(media)
        webm, mp4 = os.path.join(media, "clip.webm"), os.path.join(media, "clip.mp4")
        make_clip(webm, "vp9")
        make_clip(mp4, "h264")
        self.c.expect(click(self.d, 'nav button[data-view="tools"]', self.d.timeout),
                      "the tools page opens")
        self.c.expect(click(self.d, '[data-tool="trim"]', self.d.timeout),
                      "the tool list shows the trim tool")
        first = self.preview(webm, None)
        self.screenshot("trim-webm.png")
        # A second pick replaces the preview, and the first blob is released.
        self.preview(mp4, first)
        if first:
            # Released as the page lets go of the old player, which may come a moment
            # after the new one plays: each try loads the old blob into a new element.
            released, deadline = {}, time.monotonic() + self.d.timeout
            while not released.get("released") and time.monotonic() < deadline:
                self.d.run("""
const v = window.__old = document.createElement("video");
window.__oldState = {ok: false};
v.onerror = () => { window.__oldState = {ok: true, released: true}; };
v.onloadedmetadata = () => { window.__oldState = {ok: true, released: false}; };
v.src = arguments[0];
done(true);""", first)
                released = poll(self.d, "done(window.__oldState);", self.d.timeout)
                if not released.get("released"):
                    time.sleep(0.1)
            self.c.expect(released.get("released") is True,
                          f"the first clip's blob is released when the file changes: {released}")
        self.screenshot("trim-mp4.png")

        start = poll(self.d, """
const b = [...document.querySelectorAll("[role=dialog] button")]
  .find((e) => e.textContent.trim() === "Start");
const ready = !!b && !b.disabled;
if (ready) b.click();
done({ok: ready});""", self.d.timeout)
        self.c.expect(start.get("ok"), "the trim starts")
        jobs = None
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            jobs = self.c.invoke("ffmpeg_list_jobs")
            listed = jobs.get("value") or [] if jobs.get("ok") else []
            if any(j.get("status") not in ("queued", "running", "pending") for j in listed):
                break
            time.sleep(0.3)
        listed = jobs.get("value") or [] if jobs and jobs.get("ok") else []
        done = [j for j in listed if j.get("status") == "completed"]
        self.c.expect(len(done) == 1, f"the trim job completes: {listed}")
        if done:
            out = done[0].get("outputPath") or ""
            self.c.expect(os.path.isfile(out) and os.path.getsize(out) > 0,
                          f"the trimmed file exists: {out}")
            shown = poll(self.d, """
const li = document.querySelector(`[data-job-item="${arguments[0]}"]`);
done({ok: !!li && li.dataset.status === "completed"});""", self.d.timeout, done[0]["id"])
            self.c.expect(bool(shown and shown["ok"]), "the job list shows the job completed")
        self.d.run(CLICK, '[data-tool-dialog] button[aria-label="Close"]')
        self.d.run("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); done();")
        if self.shots:
            poll(self.d, 'done({ok: !document.querySelector("[data-tool-dialog]")});',
                 self.d.timeout)
            self.screenshot("jobs.png")


def main():
    ap = window_arguments(30.0)
    opts = ap.parse_args()

    home, env = test_home("halvexa-preview-")
    tools = os.path.join(home.name, "tools")
    os.makedirs(tools)
    ytdlp, _ = install_fake_ytdlp(tools)
    env.update({"YT_DLP_PATH": ytdlp, "FFMPEG_PATH": shutil.which("ffmpeg"),
                "FFPROBE_PATH": shutil.which("ffprobe")})

    def body(d, checks, app_proc, log_path):
        PreviewChecks(checks, home.name, os.environ.get("HALVEXA_SCREENSHOT_DIR")).run()

    return run_session(opts, env, env, home, body)


if __name__ == "__main__":
    sys.exit(main())
