#!/usr/bin/env python3
"""The real Halvexa window, driven through WebKit's WebDriver.

Run under a display (xvfb-run). Starts the program with --automation and its
inspector server, and WebKitWebDriver attached to it; checks the page, the
command bridge, events, navigation, the asset scheme and the page's return
after its web process is killed, in the real web view. (WebDriver ends its
session when the page's process dies, so the test opens a second one on the
same running program.)
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def descendants(root):
    """Every living process below root."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        parents[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
    found, changed = {root}, True
    while changed:
        changed = False
        for pid, ppid in parents.items():
            if ppid in found and pid not in found:
                found.add(pid)
                changed = True
    found.discard(root)
    return sorted(found)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port, timeout):
        self.base = f"http://127.0.0.1:{port}"
        self.timeout = timeout
        self.session = None

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            # A step's waiting is bounded by its caller; one request may
            # take longer on a machine busy with other work.
            with urllib.request.urlopen(req, timeout=3 * self.timeout) as resp:
                return json.loads(resp.read() or b"null")
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}")

    def wait_ready(self, deadline):
        while time.monotonic() < deadline:
            try:
                if self.request("GET", "/status")["value"]["ready"]:
                    return
            except (OSError, AssertionError):
                pass
            time.sleep(0.05)
        raise AssertionError("WebDriver did not come up")

    def attach(self, deadline):
        """Opens a session on the program already running at the driver's target."""
        # One request waits up to the driver's time for the program's web view,
        # which a loaded machine brings up slowly; a timed-out try is made again.
        deadline = max(deadline, time.monotonic() + 4 * self.timeout)
        while True:
            try:
                self.session = self.request("POST", "/session", {"capabilities": {}})["value"][
                    "sessionId"]
                return
            except (OSError, AssertionError):
                if time.monotonic() > deadline:
                    raise
            time.sleep(0.1)

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}")
            except (OSError, AssertionError):
                pass
            self.session = None

    def run(self, script, *args):
        """Runs an async script; it calls done(value) as its last argument."""
        body = {"script": "const done = arguments[arguments.length - 1];\n" + script,
                "args": list(args)}
        return self.request("POST", f"/session/{self.session}/execute/async", body)["value"]


def poll(d, script, limit, *args):
    """Runs `script` (which calls done) until it answers something with a true `ok`, or
    `limit` seconds; gives its last answer. The waiting is done here rather than in the
    page, so that no script outlives the driver's own time for an answer."""
    deadline = time.monotonic() + limit
    value = None
    while True:
        value = d.run(script, *args)
        if value and value.get("ok"):
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(0.1)


# Resolves to {ok, value} or {ok:false, error, type} for one invoke.
INVOKE = """
const [cmd, args] = arguments;
window.__HALVEXA_IPC__.invoke(cmd, args).then(
  (value) => done({ok: true, value}),
  (error) => done({ok: false, error, type: typeof error}));
"""


class Checks:
    def __init__(self, driver):
        self.d = driver
        self.failures = []

    def expect(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            self.failures.append(what)

    def invoke(self, cmd, args=None):
        return self.d.run(INVOKE, cmd, args if args is not None else {})

    def page_loads_under_policy(self):
        state = poll(self.d, """
const ok = document.readyState === "complete" && !!window.__HALVEXA_IPC__;
done({ok, href: location.href, frozen: ok && Object.isFrozen(window.__HALVEXA_IPC__)});""",
                     self.d.timeout)
        self.expect(state.get("href") == "app://localhost/index.html" and state.get("ok"),
                    f"the page loads with the bridge: {state}")
        self.expect(state.get("frozen") is True, "the bridge object is frozen")
        policy = self.d.run("""
window.__violation = null;
document.addEventListener("securitypolicyviolation", (e) => {
  window.__violation = e.effectiveDirective;
});
const s = document.createElement("script");
s.textContent = "window.__inlineRan = true;";
document.head.appendChild(s);
fetch("/index.html").then((r) => {
  const header = r.headers.get("content-security-policy") || "";
  done({ran: window.__inlineRan === true, header});
}, (e) => done({error: String(e)}));""")
        # The violation is reported in a task of its own, after the script was refused.
        reported = poll(self.d, "done({ok: window.__violation !== null, violation: window.__violation});",
                        self.d.timeout)
        policy["violation"] = reported.get("violation")
        header = policy.get("header", "")
        self.expect(policy.get("ran") is False and policy.get("violation") == "script-src-elem",
                    f"an inline script is blocked by the policy: {policy}")
        self.expect("default-src 'self'" in header and "base-uri 'none'" in header and
                    "form-action 'none'" in header and "1420" not in header,
                    "the page is served with the shipped policy header")
        missing = self.d.run("""
fetch("/no/such/file.js").then((r) => done(r.status), (e) => done(String(e)));""")
        self.expect(missing == 404, f"an unknown page path gets 404: {missing}")

    def commands(self):
        settings = self.invoke("get_settings")
        value = settings.get("value") or {}
        self.expect(settings.get("ok") and value.get("theme") == "dark" and
                    value.get("parallelDownloads") == 2,
                    f"get_settings resolves with the settings: {str(settings)[:120]}")
        history = self.invoke("get_history")
        self.expect(history == {"ok": True, "value": []}, f"get_history answers a list: {history}")
        cleared = self.invoke("clear_history")
        self.expect(cleared == {"ok": True, "value": None}, f"clear_history answers null: {cleared}")

        # An asynchronous command, answered from its own thread.
        analysis = self.invoke("analyze_urls", {"urls": []})
        self.expect(analysis in ({"ok": True, "value": {"videos": [], "playlists": [],
                                                        "invalidUrls": [], "warnings": []}},
                                 {"ok": False, "error": "yt-dlp is missing or unavailable",
                                  "type": "string"},
                                 {"ok": False, "error": "FFmpeg is missing or unavailable",
                                  "type": "string"}),
                    f"analyze_urls answers from its thread: {analysis}")
        unknown = self.invoke("Get_settings")
        self.expect(unknown == {"ok": False, "error": "command Get_settings not found",
                                "type": "string"},
                    f"an unknown command rejects with its text: {unknown}")
        refused = self.invoke("plugin:updater|install")
        self.expect(refused.get("error") == "command plugin:updater|install not allowed",
                    f"a framework command outside the grant is refused: {refused}")
        bad = self.invoke("automation_emit", {"event": 5})
        self.expect(bad.get("error") == "invalid args `event` for command `automation_emit`: "
                    "invalid type: integer `5`, expected a string",
                    f"a malformed argument rejects with its text: {bad}")
        missing = self.invoke("plugin:event|listen", {"handler": 1})
        self.expect(missing.get("error") == "invalid args `event` for command "
                    "`plugin:event|listen`: command plugin:event|listen missing required key event",
                    f"a missing argument rejects with its text: {missing}")
        opener = self.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"})
        self.expect(opener.get("error") == "Not allowed to open the address file:///etc/passwd",
                    f"the opener refuses a file address: {opener}")

    def events(self):
        started = self.d.run("""
const ipc = window.__HALVEXA_IPC__;
const events = window.__events = {seen: [], after: false, unlisten: null};
(async () => {
  events.unlisten = await ipc.listen("test://ping", (e) => events.seen.push(e));
  await ipc.listen("test://after", () => { events.after = true; });
  await ipc.invoke("automation_emit", {event: "test://ping", payload: {n: 1, text: "a\\"b</script>"}});
  done(true);
})().catch((e) => done({error: String(e)}));""")
        got = started
        if started is True:
            poll(self.d, "done({ok: window.__events.seen.length > 0});", self.d.timeout)
            self.d.run("""
const ipc = window.__HALVEXA_IPC__;
(async () => {
  await window.__events.unlisten();
  await ipc.invoke("automation_emit", {event: "test://ping", payload: {n: 2}});
  // Events arrive in order: once this one is here, a second ping would be too.
  await ipc.invoke("automation_emit", {event: "test://after", payload: null});
  done(true);
})().catch((e) => done({error: String(e)}));""")
            poll(self.d, "done({ok: window.__events.after});", self.d.timeout)
            got = self.d.run("done(window.__events.seen);")
        self.expect(isinstance(got, list) and len(got) == 1 and
                    got[0] == {"event": "test://ping", "id": got[0].get("id"),
                               "payload": {"n": 1, "text": "a\"b</script>"}},
                    f"an event reaches its listener once, and not after unlisten: {got}")

    def navigation(self):
        result = self.d.run("""
const opened = window.open("https://example.com/");
location.href = "file:///etc/hostname";
setTimeout(() => {
  location.href = "about:blank";
  setTimeout(() => done({href: location.href, opened: opened === null,
                         bridge: !!window.__HALVEXA_IPC__}), 300);
}, 300);""")
        self.expect(result == {"href": "app://localhost/index.html", "opened": True,
                               "bridge": True},
                    f"navigation away and new windows are refused: {result}")
        still = self.invoke("get_history")
        self.expect(still.get("ok") is True, "the bridge still answers after the refused navigation")

    def start_hung_analysis(self, record):
        """Starts an analysis whose yt-dlp hangs with a grandchild; returns the run's record."""
        self.d.run("""
window.__HALVEXA_IPC__.invoke("analyze_urls",
  {urls: ["https://www.youtube.com/playlist?list=PLhung"]}).catch(() => {});
done(true);""")
        run = wait_for_run(record, lambda argv: "--newline" not in argv, self.d.timeout)
        self.expect(run is not None, "the analysis started yt-dlp")
        return run

    def start_hung_download(self, record):
        """Starts a download through the bridge; its yt-dlp reports progress, then hangs
        with a grandchild. Returns the run's record once the page saw the queue's events."""
        self.d.run("""
const ipc = window.__HALVEXA_IPC__;
const got = window.__download = {statuses: [], progress: []};
(async () => {
  await ipc.listen("download://status", (e) => got.statuses.push(e.payload));
  await ipc.listen("download://progress", (e) => got.progress.push(e.payload));
  const video = {id: "abc123XYZ_0", url: "https://www.youtube.com/watch?v=abc123XYZ_0",
                 title: "Window clip", webpageUrl: "", availableQualities: [], available: true,
                 selected: true, audioLanguages: []};
  got.answer = await ipc.invoke("start_downloads",
                                {payload: {videos: [video], format: "mp4", quality: "best"}});
  done(true);
})().catch((e) => done({error: String(e)}));""")
        poll(self.d, "done({ok: window.__download.progress.length > 0});", self.d.timeout)
        got = self.d.run("""
const got = window.__download;
window.__HALVEXA_IPC__.invoke("get_queue", {}).then(
  (queue) => done({...got, queue}), (e) => done({...got, error: String(e)}));""")
        jobs = got.get("answer") if isinstance(got.get("answer"), list) else []
        job_id = jobs[0].get("id") if len(jobs) == 1 else None
        self.expect(job_id is not None and jobs[0].get("status") == "queued",
                    f"start_downloads answers the new queued job: {str(got)[:300]}")
        self.expect(any(p.get("taskId") == job_id and p.get("status") == "preparing"
                        for p in got.get("statuses", [])),
                    f"the job's status event reaches the page: {got.get('statuses')}")
        # 10 % of 1 MiB, as yt-dlp's line says.
        self.expect(any(p.get("taskId") == job_id and p.get("downloadedBytes") == 104857
                        for p in got.get("progress", [])),
                    f"its progress event reaches the page: {got.get('progress')}")
        queue = got.get("queue") or []
        self.expect(len(queue) == 1 and queue[0].get("id") == job_id,
                    f"get_queue lists the running job: {str(queue)[:200]}")
        run = wait_for_run(record, lambda argv: "--newline" in argv, self.d.timeout)
        self.expect(run is not None, "the download started yt-dlp")
        return run

    def drop_session(self):
        """The session ends with the page's process (the driver drops it once
        it is next used); a new one then finds the same window."""
        deadline = time.monotonic() + self.d.timeout
        while time.monotonic() < deadline:
            try:
                self.d.run("done(null);")
            except AssertionError as e:
                if "invalid session id" in str(e):
                    break
            except OSError:
                pass
            time.sleep(0.1)
        self.d.session = None

    def web_process_restart(self, app_pid, log_path):
        """Kills the page's web process: the window loads the page again."""
        before = self.d.run("done(performance.timeOrigin);")
        victims = [pid for pid in descendants(app_pid) if process_name(pid) == "WebKitWebProces"]
        self.expect(len(victims) == 1, f"the window has one web process: {victims}")
        for pid in victims:
            os.kill(pid, signal.SIGKILL)
        self.drop_session()
        self.d.attach(time.monotonic() + self.d.timeout)
        # A new web process and the whole page load: on a machine busy with
        # other work that is the longest step of the run, so it has two.
        state, deadline = None, time.monotonic() + 2 * self.d.timeout
        while time.monotonic() < deadline:
            try:
                state = self.d.run("""
const ready = document.readyState === "complete" && !!window.__HALVEXA_IPC__;
done({ready, origin: performance.timeOrigin,
      shown: performance.getEntriesByName("first-view").length});""")
                if state["ready"] and state["origin"] != before and state["shown"]:
                    break
            except (OSError, AssertionError) as e:
                state = {"error": str(e)[:200]}
            time.sleep(0.1)
        self.expect(isinstance(state, dict) and state.get("ready") and
                    state.get("origin") != before and state.get("shown") == 1,
                    f"after its web process is killed the page loads again: {state}")
        settings = self.invoke("get_settings")
        self.expect(settings.get("ok") is True, f"and a command succeeds: {str(settings)[:120]}")

        def logged():
            with open(log_path, errors="replace") as f:
                log = f.read()
            return "web process" in log and "loading the page again" in log
        self.expect(wait_until(logged, self.d.timeout), "the window logs that the web process ended")
        # The killed process is listed until the window has reaped it.
        still = []

        def replaced():
            still[:] = [pid for pid in descendants(app_pid)
                        if process_name(pid) == "WebKitWebProces"]
            return len(still) == 1 and still != victims
        self.expect(wait_until(replaced, self.d.timeout), f"with a new web process: {still}")

    def page_that_keeps_ending(self, app_pid, log_path):
        """A page whose process ends at every start is not loaded again for ever."""
        def web_processes():
            return [pid for pid in descendants(app_pid) if process_name(pid) == "WebKitWebProces"]

        def log_text():
            with open(log_path, errors="replace") as f:
                return f.read()

        gave_up = "is not loaded again"
        killed = []
        deadline = time.monotonic() + 60
        while gave_up not in log_text() and len(killed) < 6 and time.monotonic() < deadline:
            victims = [pid for pid in web_processes() if pid not in killed]
            if not victims:
                time.sleep(0.05)
                continue
            # A web process killed before it has told the window its id
            # takes the window down with it (the engine's own check). The
            # window sends a new process its first message only once it has
            # that id, and the first message loads the engine's page bundle:
            # so wait for the bundle, however slowly the machine starts it.
            wait_until(lambda: all(launched(pid) for pid in victims), self.d.timeout)
            for pid in victims:
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)
            wait_until(lambda: gave_up in log_text() or
                       any(p not in killed for p in web_processes()), self.d.timeout)
        self.expect(gave_up in log_text(), f"the window gives up after a few ends: {len(killed)}")
        self.expect(len(killed) <= 4, f"within a few ends in a row: {len(killed)}")
        self.drop_session()
        self.d.attach(time.monotonic() + self.d.timeout)
        shown = None
        deadline = time.monotonic() + self.d.timeout
        while time.monotonic() < deadline:
            try:
                shown = self.d.run('done(document.getElementById("page-failed")?.textContent ?? null);')
                if shown:
                    break
            except (OSError, AssertionError) as e:
                shown = str(e)[:200]
            time.sleep(0.1)
        self.expect(isinstance(shown, str) and "stopped working" in shown,
                    f"and says so in the window: {shown}")
        loads = log_text().count("loading the page again")
        survivor = web_processes()
        time.sleep(2)
        self.expect(log_text().count("loading the page again") == loads and
                    web_processes() == survivor,
                    "and loads nothing more")

    def assets(self):
        result = load_video(self.d, "/etc/hostname")
        self.expect("error" in result, f"an asset outside the scope gets nothing: {result}")
        url = self.d.run("done(window.__HALVEXA_IPC__.convertFileSrc('/tmp/a b.mp4'));")
        self.expect(url == "asset://localhost/%2Ftmp%2Fa%20b.mp4", f"convertFileSrc: {url}")


def load_video(d, path):
    """What a video element makes of the asset address of `path`: {error: code},
    {loaded: true}, or {ok: false} when it has said nothing within the driver's time."""
    d.run("""
const v = window.__video = document.createElement("video");
window.__videoState = {ok: false};
v.onerror = () => { window.__videoState = {ok: true, error: v.error ? v.error.code : -1}; };
v.onloadedmetadata = () => { window.__videoState = {ok: true, loaded: true}; };
v.src = window.__HALVEXA_IPC__.convertFileSrc(arguments[0]);
done(true);""", path)
    state = poll(d, "done(window.__videoState);", d.timeout)
    state.pop("ok", None)
    return state


def make_clip(path):
    """A one-second VP8 clip made with ffmpeg."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=64x48:rate=10", "-t", "1", "-c:v", "libvpx", "-b:v", "100k",
                    path], check=True)


def dialog_windows(title):
    """The visible windows titled `title`."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           capture_output=True, text=True, timeout=30)
    return found.stdout.split()


def answer_file_dialog(title, path, limit, answered=None):
    """Types `path` into the native file dialog titled `title` and accepts it, as a user
    would. Keys the dialog took before it was ready are lost, so while it stays open
    unanswered the keys are typed again, up to three times in all. Gives whether the
    dialog was there; with `answered`, once that tells the page has the answer (or the
    dialog has been gone for `limit` seconds)."""
    opened = False
    for _ in range(3):
        found = []

        def shown():
            found[:] = dialog_windows(title)
            return bool(found)
        wait_until(lambda: shown() or bool(answered and answered()), limit)
        if not found:
            break
        opened = True
        type_into_dialog(found[0], path, limit)
        if answered is None:
            return True
        # Closed by Return, the dialog has answered; still open, it lost the keys.
        wait_until(lambda: answered() or not dialog_windows(title), limit)
        if answered() or wait_until(answered, limit):
            return True
    return opened


def type_into_dialog(window, path, limit):
    # No window manager runs: the dialog gets the keyboard only when given it.
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False, timeout=limit)
    time.sleep(0.5)
    # Ctrl+L opens the dialog's location field; Return picks the typed file.
    subprocess.run(["xdotool", "key", "--window", window, "--clearmodifiers", "ctrl+l"],
                   check=False, timeout=limit)
    subprocess.run(["xdotool", "key", "ctrl+l"], check=True, timeout=limit)
    time.sleep(0.3)
    subprocess.run(["xdotool", "type", "--delay", "30", path], check=True, timeout=limit)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=limit)
    return True


class DialogChecks:
    """One real file dialog, answered through the display, and the asset scheme after it."""

    def __init__(self, checks, home):
        self.c = checks
        self.home = home

    def pick(self, command, args, title, path):
        """Calls a dialog command and answers its dialog with `path`, typed as a
        user would. Gives whether the dialog opened, and the command's answer."""
        self.c.d.run("""
window.__pick = null;
window.__HALVEXA_IPC__.invoke(arguments[0], arguments[1]).then(
  (value) => { window.__pick = {ok: true, value}; },
  (error) => { window.__pick = {ok: false, error}; });
done(true);""", command, args)
        opened = answer_file_dialog(title, path, self.c.d.timeout,
                                    lambda: self.c.d.run("done(window.__pick);") is not None)
        return opened, self.c.d.run("done(window.__pick);")

    def run(self):
        media = os.path.join(self.home, "media")
        os.makedirs(media)
        picked = os.path.join(media, "clip.webm")
        neighbour = os.path.join(media, "other.webm")
        make_clip(picked)
        make_clip(neighbour)
        opened, result = self.pick("choose_file", {
            "title": "Pick a clip", "filters": [{"name": "Media files", "extensions": ["webm"]}]},
            "Pick a clip", picked)
        self.c.expect(opened, "the native file dialog opens with its title")
        self.c.expect(result == {"ok": True, "value": picked},
                      f"choose_file answers the file picked in the dialog: {result}")
        # What the page may load is the scope's business (tested with the
        # scheme's unit tests); here the picked file must not open the folder.
        refused = load_video(self.c.d, neighbour)
        self.c.expect("error" in refused, f"a file beside the picked one is not served: {refused}")

        # The folder dialog takes a folder typed into its location field.
        folder = os.path.join(self.home, "Chosen folder")
        os.makedirs(folder)
        opened, result = self.pick("choose_download_directory", {}, "Download location", folder)
        self.c.expect(opened and result == {"ok": True, "value": folder},
                      f"choose_download_directory answers the folder typed in its dialog: {result}")


def group_members(pgid):
    """Running processes whose process group is pgid."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 2 and fields[0] not in ("Z", "X") and int(fields[2]) == pgid:
            found.append(int(name))
    return found


def running(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2:].split()[0] not in ("Z", "X")


def launched(pid):
    """Whether a web process has been told it may start: it loaded the page
    bundle that the window's first message to it names (or it is gone)."""
    try:
        with open(f"/proc/{pid}/maps", errors="replace") as f:
            return "injectedbundle" in f.read()
    except OSError:
        return True


def wait_until(check, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.02)
    return check()


def wait_for_run(record, wanted, limit=10):
    """The first yt-dlp run in the record whose arguments `wanted` accepts."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if os.path.exists(record):
            with open(record, encoding="utf-8") as f:
                for line in f:
                    if line.endswith("\n"):
                        run = json.loads(line)
                        if wanted(run["argv"]):
                            return run
        time.sleep(0.02)
    return None


def install_fake_ytdlp(folder):
    """The stand-in yt-dlp: every run starts a grandchild in its group and hangs; a
    download reports some progress first."""
    here = os.path.dirname(os.path.abspath(__file__))
    tool = os.path.join(folder, "yt-dlp")
    os.symlink(os.path.join(here, "..", "fakes", "fake-ytdlp"), tool)
    record = os.path.join(folder, "runs.jsonl")
    scenario = {"record": record,
                "cases": [{"when_args": ["--newline"],
                           "steps": [{"stdout": "[download]  10.0% of 1.00MiB at 1.00MiB/s "
                                                "ETA 00:01\n"},
                                     {"grandchild": os.path.join(folder, "download.pid")},
                                     {"hang": True}]}],
                "steps": [{"grandchild": os.path.join(folder, "grandchild.pid")}, {"hang": True}]}
    with open(os.path.join(folder, "scenario.json"), "w", encoding="utf-8") as f:
        json.dump(scenario, f)
    return tool, record



def start_program(app, driver, timeout, app_env, driver_env, log_path):
    """Starts the program with its inspector open and WebDriver attached to
    it, both writing to log_path. Returns (program, driver process, Driver,
    log file); stop_program ends them."""
    log = open(log_path, "wb")
    return (*launch(app, driver, timeout, app_env, driver_env, log), log)


def launch(app, driver, timeout, app_env, driver_env, log):
    """Starts the program with its inspector open and WebDriver attached to
    it, both writing to the open file `log`. Returns (program, driver
    process, Driver)."""
    port, inspector = free_port(), free_port()
    app_proc = subprocess.Popen([app, "--automation"],
                                env={**app_env, "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{inspector}"},
                                stdout=log, stderr=subprocess.STDOUT)
    # The driver is started once the program's inspector listens: a driver
    # that found nothing there can leave its first session waiting for good,
    # which a slow start on a loaded machine makes likely.
    def inspector_listens():
        try:
            with socket.create_connection(("127.0.0.1", inspector), timeout=1):
                return True
        except OSError:
            return False
    if not wait_until(lambda: inspector_listens() or app_proc.poll() is not None, 4 * timeout):
        # Where the program stands, for whoever reads why the test failed.
        log.write(b"\nthe program's inspector did not listen; its threads:\n")
        log.flush()
        if shutil.which("gdb"):
            subprocess.run(["gdb", "-batch", "-p", str(app_proc.pid), "-ex", "thread apply all bt"],
                           stdout=log, stderr=subprocess.STDOUT, check=False)
    driver_proc = subprocess.Popen([driver, f"--port={port}",
                                    f"--target=127.0.0.1:{inspector}"], env=driver_env,
                                   stdout=log, stderr=subprocess.STDOUT)
    return app_proc, driver_proc, Driver(port, timeout)


def test_home(prefix):
    """A temporary home for one run of the program, and the environment that
    puts every folder of the program's inside it. The one-instance lock is
    among them: with the machine's runtime folder, a program of another test
    running at the same time would be this one's first instance, and this
    launch would only hand it its arguments and end."""
    home = tempfile.TemporaryDirectory(prefix=prefix)
    env = dict(os.environ)
    env.update({"HOME": home.name, "XDG_CONFIG_HOME": os.path.join(home.name, "config"),
                "XDG_DATA_HOME": os.path.join(home.name, "data"),
                "XDG_RUNTIME_DIR": os.path.join(home.name, "runtime"), "NO_AT_BRIDGE": "1"})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return home, env


def window_arguments(timeout):
    """The arguments every window script takes: the program, the WebDriver, and how long
    one step may wait; a script adds its own."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--driver", default="WebKitWebDriver")
    ap.add_argument("--timeout", type=float, default=timeout)
    return ap


def run_session(opts, app_env, driver_env, home, body):
    """Starts the program with WebDriver attached, runs body(d, checks,
    app_proc, log_path), then ends both and removes the home. The program's
    and the driver's output is shown with HALVEXA_TEST_VERBOSE=1, and its end
    when a check failed. Returns the exit code of the test."""
    log_path = os.path.join(home.name, "output.log")
    app_proc, driver_proc, d, log = start_program(opts.app, opts.driver, opts.timeout,
                                                  app_env, driver_env, log_path)
    checks = Checks(d)
    broke = True
    try:
        d.wait_ready(time.monotonic() + opts.timeout)
        d.attach(time.monotonic() + opts.timeout)
        body(d, checks, app_proc, log_path)
        broke = False
    finally:
        stop_program(d, app_proc, driver_proc, log)
        verbose = os.environ.get("HALVEXA_TEST_VERBOSE")
        if verbose or broke or checks.failures:
            with open(log_path, errors="replace") as f:
                text = f.read()
            sys.stdout.write(text if verbose else text[-20000:])
        home.cleanup()
    if checks.failures:
        print(f"{len(checks.failures)} check(s) failed", file=sys.stderr)
        return 1
    return 0


def quit_program(checks, app_proc, timeout):
    """Asks the program to quit and checks that it ends cleanly. Gives the
    processes it had started, for expect_none_left."""
    left = descendants(app_proc.pid)
    app_proc.terminate()
    try:
        code = app_proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        code = None
    checks.expect(code == 0, f"the program quits cleanly when asked to: {code}")
    return left


def expect_none_left(checks, left):
    checks.expect(wait_until(lambda: not [p for p in left if running(p)], 5),
                  f"none of the program's processes is left: {[p for p in left if running(p)]}")


def stop_program(d, app_proc, driver_proc, log):
    d.stop()
    for proc in (driver_proc, app_proc):
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    log.close()


def main():
    ap = window_arguments(30.0)
    ap.add_argument("--screenshot", default=os.environ.get("HALVEXA_SCREENSHOT"))
    opts = ap.parse_args()

    home, env = test_home("halvexa-window-")
    tools = os.path.join(home.name, "tools")
    os.makedirs(tools)
    ytdlp, record = install_fake_ytdlp(tools)
    env.update({"YT_DLP_PATH": ytdlp, "FFMPEG_PATH": "/bin/true"})

    def body(d, checks, app_proc, log_path):
        checks.page_loads_under_policy()
        checks.commands()
        checks.events()
        checks.navigation()
        checks.assets()
        DialogChecks(checks, home.name).run()
        checks.web_process_restart(app_proc.pid, log_path)
        if opts.screenshot:
            subprocess.run(["import", "-window", "root", opts.screenshot], check=False)
        download = checks.start_hung_download(record)
        run = checks.start_hung_analysis(record)
        checks.page_that_keeps_ending(app_proc.pid, log_path)
        d.stop()
        if run:
            # Asked to quit while a download and an analysis hang in yt-dlp with
            # grandchildren, the program ends, and every process it started goes
            # with it.
            app_proc.terminate()
            checks.expect(wait_until(lambda: not running(run["ppid"]), opts.timeout),
                          "the program quits when asked to")
            for what, r in (("analysis", run), ("download", download)):
                if r:
                    checks.expect(wait_until(lambda: not group_members(r["pid"]), opts.timeout),
                                  f"no process is left in the group of the {what}'s yt-dlp: "
                                  f"{group_members(r['pid'])}")

    return run_session(opts, env, env, home, body)


if __name__ == "__main__":
    sys.exit(main())
