#!/usr/bin/env python3
"""The trim editor in the real window: a clip picked through the native file
dialog plays and seeks in its preview, and the trim runs with the real ffmpeg.

Run under a display (xvfb-run), like window_test.py, whose helpers it uses.
Screenshots go to HALVEXA_SCREENSHOT_DIR when it is set.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from window_test import (Checks, answer_file_dialog, install_fake_ytdlp,  # noqa: E402
                         start_program, stop_program)


def make_clip(path, codec):
    """A three-second test picture with ffmpeg, in the given video codec."""
    args = {"vp9": ["-c:v", "libvpx-vp9", "-b:v", "200k", "-deadline", "realtime"],
            "h264": ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]}[codec]
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=320x240:rate=25", "-t", "3", *args, path], check=True)


def poll(d, script, limit, *args):
    """Runs `script` (which calls done) until it answers something true, or `limit` seconds."""
    deadline = time.monotonic() + limit
    value = None
    while time.monotonic() < deadline:
        value = d.run(script, *args)
        if value and value.get("ok"):
            return value
        time.sleep(0.2)
    return value


CLICK = """
const el = document.querySelector(arguments[0]);
if (el) el.click();
done(!!el);"""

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
const t = setTimeout(() => done({ok: false, at: v.currentTime}), 15000);
v.addEventListener("seeked", () => { clearTimeout(t); done({ok: true, at: v.currentTime}); },
                   {once: true});
v.currentTime = 1.5;"""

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
        self.c.expect(self.d.run(CLICK, "[data-tool-dialog] [data-input]"), "the input button")
        for _ in range(3):
            if answer_file_dialog("Select files?", path, self.d.timeout):
                shown = poll(self.d, """
const p = arguments[0];
done({ok: document.querySelector("[data-tool-dialog]").textContent.includes(p.split("/").pop())});""",
                             10, path)
                if shown and shown["ok"]:
                    return True
        return False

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
        seeked = self.d.run(SEEK)
        self.c.expect(bool(seeked and seeked["ok"] and abs(seeked["at"] - 1.5) < 0.5),
                      f"the preview seeks: {seeked}")
        return state["src"]

    def run(self):
        media = os.path.join(self.home, "media")
        os.makedirs(media)
        webm, mp4 = os.path.join(media, "clip.webm"), os.path.join(media, "clip.mp4")
        make_clip(webm, "vp9")
        make_clip(mp4, "h264")
        self.c.expect(self.d.run(CLICK, 'nav button[data-view="tools"]'), "the tools page opens")
        self.c.expect(bool(poll(self.d, 'done({ok: !!document.querySelector("[data-tool=trim]")});',
                                20)), "the tool list shows the trim tool")
        self.d.run(CLICK, '[data-tool="trim"]')
        first = self.preview(webm, None)
        self.screenshot("trim-webm.png")
        # A second pick replaces the preview, and the first blob is released.
        self.preview(mp4, first)
        if first:
            released = self.d.run("""
const v = document.createElement("video");
v.onerror = () => done(true);
v.onloadedmetadata = () => done(false);
setTimeout(() => done(false), 10000);
v.src = arguments[0];""", first)
            self.c.expect(released, "the first clip's blob is released when the file changes")
        self.screenshot("trim-mp4.png")

        start = self.d.run("""
const b = [...document.querySelectorAll("[role=dialog] button")]
  .find((e) => e.textContent.trim() === "Start");
const ready = !!b && !b.disabled;
if (ready) b.click();
done(ready);""")
        self.c.expect(start, "the trim starts")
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
done({ok: !!li && li.dataset.status === "completed"});""", 20, done[0]["id"])
            self.c.expect(bool(shown and shown["ok"]), "the job list shows the job completed")
        self.d.run(CLICK, '[data-tool-dialog] button[aria-label="Close"]')
        self.d.run("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); done();")
        time.sleep(1)
        self.screenshot("jobs.png")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--driver", default="WebKitWebDriver")
    ap.add_argument("--timeout", type=float, default=30.0)
    opts = ap.parse_args()

    home = tempfile.TemporaryDirectory(prefix="halvexa-preview-")
    env = dict(os.environ)
    env.update({"HOME": home.name, "XDG_CONFIG_HOME": os.path.join(home.name, "config"),
                "XDG_DATA_HOME": os.path.join(home.name, "data"), "NO_AT_BRIDGE": "1",
                "XDG_RUNTIME_DIR": os.path.join(home.name, "runtime")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    tools = os.path.join(home.name, "tools")
    os.makedirs(tools)
    ytdlp, _ = install_fake_ytdlp(tools)
    env.update({"YT_DLP_PATH": ytdlp, "FFMPEG_PATH": shutil.which("ffmpeg"),
                "FFPROBE_PATH": shutil.which("ffprobe")})
    log_path = os.path.join(home.name, "output.log")
    app_proc, driver_proc, d, log = start_program(opts.app, opts.driver, opts.timeout,
                                                  env, env, log_path)
    checks = Checks(d)
    try:
        d.wait_ready(time.monotonic() + opts.timeout)
        d.attach(time.monotonic() + opts.timeout)
        PreviewChecks(checks, home.name, os.environ.get("HALVEXA_SCREENSHOT_DIR")).run()
    finally:
        stop_program(d, app_proc, driver_proc, log)
        if checks.failures or os.environ.get("HALVEXA_TEST_VERBOSE"):
            with open(log_path, errors="replace") as f:
                sys.stdout.write(f.read()[-20000:])
        home.cleanup()
    if checks.failures:
        print(f"{len(checks.failures)} check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
