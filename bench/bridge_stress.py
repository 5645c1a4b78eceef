#!/usr/bin/env python3
"""The bridge under stress in the real window: hundreds of calls a second from
the page, mixed with bursts of progress events from the core, long calls
(analyses whose stand-in yt-dlp takes from 2 to 33 seconds) answered out of
order, quiet spells in which only those long calls are open (long enough for
WebKit to let go of the script context they came in), page reloads and
WebDriver sessions opened and closed, for as long as asked. It fails when the
program ends on its own or a call goes unanswered, and reports the resident
memory of the main and the web process at the start and at the end.

    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \\
      python3 bench/bridge_stress.py --app build/default/src/halvexa --seconds 600

With --app pointing at a script that runs the program under gdb, a crash
leaves its threads' stacks in the log (printed at the end)."""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "tests", "platform"))
from window_test import descendants, launch, poll, process_name, test_home  # noqa: E402

# How long each long call's analysis takes, in the order the calls are made.
LONG_SECONDS = [19, 2, 27, 9, 33, 14, 6, 24]
LONG_LINK = "https://www.youtube.com/watch?v=stressLong{:02d}"

# Started in the page: 20 calls every 50 ms, read-only commands and bursts
# of events, every answer counted.
LOAD = """
const ipc = window.__HALVEXA_IPC__;
const [longLinks] = arguments;
const s = window.__stress = {calls: 0, answered: 0, events: 0, long: 0, longAnswered: 0,
                             order: []};
ipc.listen("download://progress", () => { s.events++; });
ipc.listen("stress://log", () => { s.events++; });
const calls = [
  ["get_queue", {}], ["get_settings", {}], ["get_logs", {}], ["get_download_stats", {}],
  ["get_history", {}], ["list_schedules", {}], ["peek_deep_link_results", {}],
  ["automation_emit", {event: "download://progress", count: 50,
                       payload: {taskId: "stress", progress: 50, speed: "1.00MiB/s",
                                 eta: "00:01", status: "downloading"}}],
  ["automation_emit", {event: "stress://log", count: 20, payload: {line: "x".repeat(2000)}}],
  ["no_such_command", {}],
];
longLinks.forEach((url, n) => {
  s.long++;
  const settle = () => { s.longAnswered++; s.order.push(n); };
  ipc.invoke("analyze_urls", {urls: [url]}).then(settle, settle);
});
let i = 0;
s.busy = () => setInterval(() => {
  for (let k = 0; k < 20; k++, i++) {
    const [cmd, args] = calls[i % calls.length];
    s.calls++;
    ipc.invoke(cmd, args).then(() => { s.answered++; }, () => { s.answered++; });
  }
}, 50);
s.timer = s.busy();
done(true);"""

QUIET = """clearInterval(window.__stress.timer); done(true);"""
BUSY = """const s = window.__stress; s.timer = s.busy(); done(true);"""

SETTLED = """
const s = window.__stress;
if (!s) { done({ok: false}); return; }
clearInterval(s.timer);
done({ok: s.answered === s.calls && s.longAnswered === s.long, calls: s.calls,
      answered: s.answered, events: s.events, long: s.long, longAnswered: s.longAnswered,
      order: s.order});"""

# A page about to be reloaded is marked, so that the old document is never
# taken for the new one however late the reload comes.
READY = """done({ok: document.readyState === "complete" && !!window.__HALVEXA_IPC__ &&
                  !window.__reloading});"""


def wait_for_page(d, limit):
    """Waits for a loaded page with its bridge; the driver's scripts fail while
    a reload replaces the document, and are tried again."""
    deadline = time.monotonic() + limit
    while True:
        try:
            if poll(d, READY, max(0.1, deadline - time.monotonic())).get("ok"):
                return
        except AssertionError:
            if time.monotonic() > deadline:
                raise
        if time.monotonic() > deadline:
            raise AssertionError("the page did not come back after its reload")
        time.sleep(0.1)


def write_scenario(folder):
    """The stand-in yt-dlp: each long link's analysis sleeps its time, then
    prints the video as yt-dlp prints it."""
    tool = os.path.join(folder, "yt-dlp")
    os.symlink(os.path.join(HERE, "..", "tests", "fakes", "fake-ytdlp"), tool)
    cases = [{"when_args": ["--version"], "steps": [{"stdout": "2026.03.01\n"}]}]
    for n, seconds in enumerate(LONG_SECONDS):
        url = LONG_LINK.format(n)
        line = json.dumps({"id": f"stressLong{n:02d}", "title": f"Long call {n}",
                           "webpage_url": url, "duration": 60,
                           "formats": [{"format_id": "18", "vcodec": "avc1", "acodec": "mp4a",
                                        "height": 360}]})
        cases.append({"when_args": ["--dump-json", url],
                      "steps": [{"sleep": seconds}, {"stdout": line + "\n"}]})
    with open(os.path.join(folder, "scenario.json"), "w", encoding="utf-8") as f:
        json.dump({"cases": cases, "steps": [], "exit": 1}, f)
    return tool


def resident_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def memory(app_pid):
    """Resident kB of the program and of its web process."""
    web = [p for p in descendants(app_pid) if process_name(p).startswith("WebKitWebProc")]
    return {"main": resident_kb(app_pid), "web": sum(resident_kb(p) or 0 for p in web) or None}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--driver", default="/usr/bin/WebKitWebDriver")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--timeout", type=float, default=30)
    ap.add_argument("--no-reload", action="store_true", help="never reload the page")
    ap.add_argument("--one-session", action="store_true",
                    help="keep one driver session for the whole run")
    ap.add_argument("--memory-every", type=float, default=300,
                    help="seconds between the resident memory figures printed on the way")
    ap.add_argument("--quiet", type=float, default=22,
                    help="seconds with only the long calls open, in each settled round")
    opts = ap.parse_args()

    home, env = test_home("halvexa-stress-")
    tools = os.path.join(home.name, "tools")
    os.makedirs(tools)
    env.update({"YT_DLP_PATH": write_scenario(tools), "FFMPEG_PATH": "/bin/true"})
    long_links = [LONG_LINK.format(n) for n in range(len(LONG_SECONDS))]
    log_path = os.path.join(home.name, "output.log")
    log = open(log_path, "wb")
    app, driver, d = launch(opts.app, opts.driver, opts.timeout, env, env, log)
    failures = []
    totals = {"calls": 0, "answered": 0, "events": 0, "long": 0, "reloads": 0, "sessions": 0}
    memory_start = memory_end = None
    samples, started = [], None
    out_of_order = False
    try:
        d.wait_ready(time.monotonic() + opts.timeout)
        end = time.monotonic() + opts.seconds
        round_no = 0
        while time.monotonic() < end and not failures:
            round_no += 1
            if not d.session:
                d.attach(time.monotonic() + opts.timeout)
                totals["sessions"] += 1
            # Two loads of the page per session: one that is reloaded while
            # its calls are in flight, one that is left to settle.
            for reload in ((False,) if opts.no_reload else (True, False)):
                wait_for_page(d, opts.timeout)
                d.run(LOAD, long_links)
                time.sleep(3)
                if memory_start is None:
                    memory_start = memory(app.pid)
                    started = time.monotonic()
                elif time.monotonic() - started >= opts.memory_every * (len(samples) + 1):
                    # The course between start and end: growth that levels off
                    # or goes on.
                    samples.append((round(time.monotonic() - started), memory(app.pid)))
                if reload:
                    d.run("window.__reloading = true; done(true);"
                          " setTimeout(() => location.reload(), 0);")
                    totals["reloads"] += 1
                    time.sleep(0.5)
                    continue
                # Only the long calls are open for a while; some of them end in
                # the quiet, the others once the short calls are back.
                d.run(QUIET)
                time.sleep(opts.quiet)
                d.run(BUSY)
                time.sleep(3)
                result = poll(d, SETTLED, max(LONG_SECONDS) + opts.timeout)
                if not result or not result.get("ok"):
                    failures.append(f"round {round_no}: calls left unanswered: {result}")
                else:
                    for key in ("calls", "answered", "events"):
                        totals[key] += result[key]
                    totals["long"] += result["longAnswered"]
                    out_of_order = out_of_order or result["order"] != sorted(result["order"])
            if app.poll() is not None:
                failures.append(f"round {round_no}: the program ended with {app.returncode}")
            if not opts.one_session:
                d.stop()
    except Exception as e:  # noqa: BLE001 - a crash shows here as a dead driver
        failures.append(f"{type(e).__name__}: {e}")
    finally:
        alive = app.poll() is None
        if alive:
            memory_end = memory(app.pid)
        if not alive and not any("ended" in f for f in failures):
            failures.append(f"the program ended with {app.returncode}")
        d.stop()
        for proc in (driver, app):
            if proc.poll() is None:
                proc.terminate()
            try:
                proc.wait(timeout=10)
            except Exception:  # noqa: BLE001
                proc.kill()
                proc.wait()
        log.close()
        print(f"bridge stress: {opts.seconds:.0f} s, {totals}, long calls answered out of "
              f"order: {out_of_order}")
        print(f"resident kB at the start {memory_start}, at the end {memory_end}")
        for at, figures in samples:
            print(f"resident kB after {at} s: {figures}")
        if failures:
            with open(log_path, errors="replace") as f:
                sys.stdout.write(f.read()[-30000:])
            for f in failures:
                print("FAIL " + f)
        home.cleanup()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
