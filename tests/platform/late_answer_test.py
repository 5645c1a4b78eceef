#!/usr/bin/env python3
"""Answers that come back late, in the real window.

Run under a display (xvfb-run). A working session, through the page's bridge:
a batch is ordered and its cards are paused and resumed; then an analysis is
asked whose stand-in yt-dlp answers only when the test lets it. Meanwhile the
page stays quiet long enough for WebKit to let go of the script context the
analysis call arrived in (it does after ten idle seconds), then short calls come
and go in a new one, and only then does the analysis answer. The program must
stay up and the page must get the analysis, the short calls and a second late
answer that arrives while nothing else happens.
"""

import json
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import (INVOKE, poll, run_session, test_home, wait_until,  # noqa: E402
                         window_arguments)

CLIPS = [{"id": f"lateClip{i:03d}", "title": f"Late clip {i}", "uploader": "Late Channel"}
         for i in range(4)]
LINK = "https://www.youtube.com/watch?v="
# WebKit drops an unused script context after ten idle seconds, looked at every
# ten seconds: twenty-one seconds of quiet always cover one drop.
QUIET = 21
LATE_COUNT = 40


def probe_line(clip):
    return json.dumps({
        "id": clip["id"], "title": clip["title"], "uploader": clip["uploader"],
        "duration": 75, "webpage_url": LINK + clip["id"], "thumbnail": "",
        "formats": [{"format_id": "136", "vcodec": "avc1", "acodec": "none", "height": 720},
                    {"format_id": "140", "vcodec": "none", "acodec": "mp4a", "language": "en"}],
    }) + "\n"


def late_videos(clip):
    return [{**clip, "id": f"{clip['id']}n{k:02d}"} for k in range(LATE_COUNT)]


def has_all(got, videos):
    """The answer holds every video of the batch (and the link's own entry)."""
    return {v["id"] for v in videos} <= {v.get("id") for v in got}


def write_scenario(folder):
    """Clips 0 and 1 are analysed at once and download forever after one progress
    line; clips 2 and 3 are analysed, as a batch of LATE_COUNT videos each, when their go-ahead file appears."""
    tool = os.path.join(folder, "yt-dlp")
    os.symlink(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes",
                            "fake-ytdlp"), tool)
    gates = {c["id"]: os.path.join(folder, "go-" + c["id"]) for c in CLIPS[2:]}
    both = [LINK + c["id"] for c in CLIPS[:2]]
    cases = [{"when_args": ["--version"], "steps": [{"stdout": "2026.03.01\n"}]},
             {"when_args": ["--dump-json", *both],
              "steps": [{"stdout": "".join(probe_line(c) for c in CLIPS[:2])}]}]
    for clip in CLIPS:
        link = LINK + clip["id"]
        steps = [{"stdout": probe_line(clip)}]
        if clip["id"] in gates:
            # A batch of links, as pasted: a long answer.
            steps = [{"wait_for": gates[clip["id"]]},
                     {"stdout": "".join(probe_line(v) for v in late_videos(clip))}]
        cases.append({"when_args": ["--dump-json", link], "steps": steps})
        cases.append({"when_args": ["--newline", link],
                      "steps": [{"stdout": "[download]  10.0% of    1.00MiB at  1.00MiB/s "
                                           "ETA 00:01\n"}, {"hang": True}]})
    with open(os.path.join(folder, "scenario.json"), "w", encoding="utf-8") as f:
        json.dump({"cases": cases, "steps": []}, f)
    return tool, gates


# Starts a call without waiting for it; its outcome lands in window.__late[name].
START = """
const [name, cmd, args] = arguments;
window.__late = window.__late || {};
window.__late[name] = {pending: true};
window.__HALVEXA_IPC__.invoke(cmd, args).then(
  (value) => { window.__late[name] = {ok: true, value}; },
  (error) => { window.__late[name] = {ok: false, error: String(error)}; });
done(true);"""

OUTCOME = """
const [name] = arguments;
const r = (window.__late || {})[name];
done({ok: !!r && !r.pending, result: r});"""

# Short calls as card actions and page views make them, all answered.
SHORT = """
const [ids] = arguments;
const ipc = window.__HALVEXA_IPC__;
const calls = [];
for (const id of ids) {
  calls.push(ipc.invoke("pause_download", {taskId: id}),
             ipc.invoke("resume_download", {taskId: id}));
}
calls.push(ipc.invoke("get_queue", {}), ipc.invoke("get_settings", {}),
           ipc.invoke("get_history", {}), ipc.invoke("no_such_command", {}).catch(() => null));
Promise.all(calls).then(() => done({ok: true, count: calls.length}),
                        (e) => done({ok: false, error: String(e)}));"""


def main():
    ap = window_arguments(30.0)
    opts = ap.parse_args()

    home, env = test_home("halvexa-late-")
    tools = os.path.join(home.name, "tools")
    os.makedirs(tools)
    ytdlp, gates = write_scenario(tools)
    app_env = {**env, "YT_DLP_PATH": ytdlp, "FFMPEG_PATH": "/bin/true"}

    def body(d, c, app_proc, log_path):
        def alive():
            return app_proc.poll() is None

        def invoke(cmd, args):
            return d.run(INVOKE, cmd, args)

        def outcome(name, limit):
            return poll(d, OUTCOME, limit, name)

        poll(d, 'done({ok: document.readyState === "complete" && !!window.__HALVEXA_IPC__});',
             opts.timeout)
        first = invoke("analyze_urls", {"urls": [LINK + c_["id"] for c_ in CLIPS[:2]]})
        videos = (first.get("value") or {}).get("videos") or []
        c.expect(first.get("ok") and len(videos) == 2, f"the first analysis answers: {first}")
        for v in videos:
            v["selected"] = True
        ordered = invoke("start_downloads", {"payload": {"videos": videos, "format": "mp4",
                                                         "quality": "720p"}})
        ids = [j["id"] for j in ordered.get("value") or []]
        c.expect(ordered.get("ok") and len(ids) == 2, f"the batch is ordered: {ordered}")
        # Card actions while the downloads run.
        for _ in range(12):
            short = d.run(SHORT, ids)
            if not short.get("ok"):
                c.expect(False, f"card actions are answered: {short}")
                break

        # The late analysis: its call arrives, then the page is quiet.
        d.run(START, "late", "analyze_urls", {"urls": [LINK + CLIPS[2]["id"]]})
        d.run(START, "later", "analyze_urls", {"urls": [LINK + CLIPS[3]["id"]]})
        quiet_end = time.monotonic() + QUIET
        while time.monotonic() < quiet_end and alive():
            time.sleep(0.2)
        # New calls come and go, in whatever context WebKit makes for them now.
        for _ in range(3):
            short = d.run(SHORT, ids)
            c.expect(short.get("ok"), f"short calls after the quiet are answered: {short}")
        pending = d.run(OUTCOME, "late")
        c.expect(pending.get("result") == {"pending": True},
                 f"the late analysis still waits: {pending}")

        with open(gates[CLIPS[2]["id"]], "w"):
            pass
        late = outcome("late", opts.timeout)
        got = ((late.get("result") or {}).get("value") or {}).get("videos") or []
        c.expect(late.get("ok") and has_all(got, late_videos(CLIPS[2])),
                 f"the late analysis reaches the page: {late}")
        short = d.run(SHORT, ids)
        c.expect(short.get("ok"), f"short calls after the late answer are answered: {short}")

        # A second late answer after another quiet spell, with nothing else going on.
        quiet_end = time.monotonic() + QUIET
        while time.monotonic() < quiet_end and alive():
            time.sleep(0.2)
        with open(gates[CLIPS[3]["id"]], "w"):
            pass
        later = outcome("later", opts.timeout)
        got = ((later.get("result") or {}).get("value") or {}).get("videos") or []
        c.expect(later.get("ok") and has_all(got, late_videos(CLIPS[3])),
                 f"the second late analysis reaches the page: {later}")
        short = d.run(SHORT, ids)
        c.expect(short.get("ok"), f"short calls after the second late answer: {short}")
        c.expect(wait_until(alive, 1), f"the program is still running: {app_proc.poll()}")

    return run_session(opts, app_env, env, home, body)


if __name__ == "__main__":
    sys.exit(main())
