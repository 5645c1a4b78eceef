#!/usr/bin/env python3
"""Halvexa's window at rest, side by side with a bare WebKitGTK window.

Starts its own virtual display and runs both programs in turn, several
rounds, and prints for each:
  ready    seconds from the program's start until its page set the mark
           "first-view" (read through WebDriver, in a start of its own);
  pss      PSS summed over all the program's processes (an address space
           shared by two of them counted once), 5 s after start;
  cpu      CPU of all its processes over the rest time, in % of one core, in
           four states one after the other: shown and focused, shown while
           another program's window has the focus, minimised, and hidden by
           closing it (Halvexa hides to its tray icon, for which a stand-in
           tray host runs on a session bus of the benchmark's own; the bare
           window hides as it does);
  x        the virtual display's own CPU during each of those rest times;
then the medians and the ratios Halvexa / bare. A report, never a verdict:
it exits 0 whatever the figures are.

  window_bench.py --app build/default/src/halvexa \\
      --bare build/default/bench/bare_window --page bench/bare_page.html \\
      --helper build/default/tests/platform/desktop_helper
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "platform"))
from x11_focus import Focus  # noqa: E402

HZ = os.sysconf("SC_CLK_TCK")
# The window's states at rest, measured in this order.
STATES = ("focused", "unfocused", "minimised", "hidden")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def children_map():
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            parents[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
    return parents


def tree(root):
    """root and every living process below it."""
    parents = children_map()
    found, changed = {root}, True
    while changed:
        changed = False
        for pid, ppid in parents.items():
            if ppid in found and pid not in found:
                found.add(pid)
                changed = True
    return sorted(found)


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


_libc = ctypes.CDLL(None, use_errno=True)
SYS_KCMP = 312  # x86-64
KCMP_VM = 1


def same_memory(a, b):
    """True when two processes share one address space (a clone with CLONE_VM,
    like the program's child guardian): their PSS is one and the same."""
    return _libc.syscall(SYS_KCMP, a, b, KCMP_VM, 0, 0) == 0


def pss_total_kib(pids):
    """PSS over the processes, each address space counted once."""
    counted, total = [], 0
    for pid in pids:
        if any(same_memory(pid, other) for other in counted):
            continue
        counted.append(pid)
        total += pss_kib(pid)
    return total


def cpu_percent(pids, seconds, display=None):
    """% of one core used by pids over the next `seconds`, and by the display
    server's process in the same time."""
    before = {p: cpu_ticks(p) for p in pids}
    x_before = cpu_ticks(display) if display else None
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    used = 0
    for p, t in before.items():
        now = cpu_ticks(p)
        if t is not None and now is not None:
            used += now - t
    x_now = cpu_ticks(display) if display else None
    x = 100.0 * (x_now - x_before) / HZ / elapsed if x_before is not None and x_now else 0.0
    return 100.0 * used / HZ / elapsed, x


class Driver:
    def __init__(self, port, timeout=30):
        self.base = f"http://127.0.0.1:{port}"
        self.timeout = timeout
        self.session = None

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=self.timeout) as resp:
            return json.loads(resp.read() or b"null")

    def attach(self, deadline):
        while True:
            try:
                self.session = self.request("POST", "/session",
                                            {"capabilities": {}})["value"]["sessionId"]
                return
            except (OSError, urllib.error.HTTPError, KeyError, TypeError):
                if time.monotonic() > deadline:
                    raise
            time.sleep(0.05)

    def run(self, script):
        body = {"script": "const done = arguments[arguments.length - 1];\n" + script, "args": []}
        return self.request("POST", f"/session/{self.session}/execute/async", body)["value"]


READY_MARK = """
(function poll() {
  const m = performance.getEntriesByName("first-view")[0];
  if (m) done(performance.timeOrigin + m.startTime);
  else setTimeout(poll, 20);
})();"""


class Bench:
    def __init__(self, opts):
        self.opts = opts
        self.home = tempfile.mkdtemp(prefix="halvexa-bench-")
        self.env = dict(os.environ)
        self.env.update({"HOME": self.home, "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
                         "XDG_DATA_HOME": os.path.join(self.home, "data"),
                         "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
                         "NO_AT_BRIDGE": "1"})
        # A folder of its own for the one-instance lock, so no other Halvexa takes the launch.
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "runtime")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.env.pop("WEBKIT_INSPECTOR_SERVER", None)
        self.xvfb = None
        self.focus = None
        self.bus = None
        self.tray = None

    def start_display(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            display = f.readline().strip()
        if not display:
            raise SystemExit("Xvfb did not start")
        self.env["DISPLAY"] = ":" + display
        self.focus = Focus(self.env["DISPLAY"])

    def start_tray_host(self):
        """A session bus of the benchmark's own with the stand-in tray host on it."""
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True, env=self.env)
        address = self.bus.stdout.readline().strip()
        if not address:
            raise SystemExit("no session bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.tray = subprocess.Popen([self.opts.helper, "watcher"], stdout=subprocess.PIPE,
                                     text=True, env=self.env)
        if self.tray.stdout.readline().strip() != "owned":
            raise SystemExit("the stand-in tray host did not start")

        # Reads its notes to the end, so that they never fill the pipe.
        def drain(stream):
            for _ in stream:
                pass
        threading.Thread(target=drain, args=(self.tray.stdout,), daemon=True).start()

    def stop(self):
        if self.focus:
            self.focus.close()
        for proc in (self.tray, self.bus, self.xvfb):
            if proc:
                proc.terminate()
                proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def command(self, which, automation):
        args = ["--automation"] if automation else []
        if which == "halvexa":
            return [self.opts.app] + args
        # Drawn in software, as Halvexa's window is.
        return [self.opts.bare, "--hide-on-close", "--software"] + args + [self.opts.page]

    @staticmethod
    def end(proc):
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def ready_time(self, which):
        inspector, port = free_port(), free_port()
        env = dict(self.env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}")
        start = time.time()
        app = subprocess.Popen(self.command(which, True), env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        driver = subprocess.Popen([self.opts.driver, f"--port={port}",
                                   f"--target=127.0.0.1:{inspector}"], env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            d = Driver(port)
            d.attach(time.monotonic() + 30)
            mark = d.run(READY_MARK)
            return mark / 1000.0 - start
        finally:
            self.end(driver)
            self.end(app)

    def window_ids(self, pid, visible=True):
        out = subprocess.run(["xdotool", "search", "--all"] + (["--onlyvisible"] if visible else [])
                             + ["--pid", str(pid), "--name", "."],
                             env=self.env, capture_output=True, text=True)
        return out.stdout.split()

    def wait_for(self, check, limit=10):
        deadline = time.monotonic() + limit
        while not check() and time.monotonic() < deadline:
            time.sleep(0.05)
        return check()

    def at_rest(self, which):
        app = subprocess.Popen(self.command(which, False), env=self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        row = {}
        try:
            self.wait_for(lambda: self.window_ids(app.pid), 30)
            time.sleep(self.opts.settle)
            pids = tree(app.pid)
            row["pss"] = pss_total_kib(pids) / 1024.0
            row["procs"] = len(pids)
            shown = self.window_ids(app.pid)

            def measure(key):
                time.sleep(self.opts.state_settle)
                row[key], row["x_" + key] = cpu_percent(tree(app.pid), self.opts.rest,
                                                        self.xvfb.pid)

            for wid in shown:
                self.focus.give(wid)
            measure("focused")
            self.focus.give(None)
            measure("unfocused")
            # Without a window manager, a window unmapped from outside is what
            # GTK takes for minimised.
            for wid in shown:
                subprocess.run(["xdotool", "windowunmap", wid], env=self.env, check=False)
            self.wait_for(lambda: not self.window_ids(app.pid))
            measure("minimised")
            # Back, then closed as the window manager closes it: Halvexa hides
            # to the tray, the bare window hides.
            for wid in shown:
                subprocess.run(["xdotool", "windowmap", wid], env=self.env, check=False)
            self.wait_for(lambda: self.window_ids(app.pid))
            time.sleep(1)
            for wid in shown:
                subprocess.run([self.opts.helper, "close", wid], env=self.env, check=False)
            self.wait_for(lambda: not self.window_ids(app.pid))
            row["hid"] = app.poll() is None and not self.window_ids(app.pid)
            measure("hidden")
            return row
        finally:
            self.end(app)

    def round(self, which):
        row = {"ready": self.ready_time(which)}
        row.update(self.at_rest(which))
        return row


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("--app", required=True, help="the halvexa program")
    ap.add_argument("--bare", required=True, help="the bare_window program")
    # bare_textbox_page.html has a focused text box, whose caret blinks while
    # the window has the focus, as Halvexa's paste box does.
    ap.add_argument("--page", default=os.path.join(here, "bare_page.html"))
    ap.add_argument("--driver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    ap.add_argument("--helper", required=True,
                    help="desktop_helper (the stand-in tray host and window closer)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--settle", type=float, default=5.0, help="seconds before PSS is read")
    ap.add_argument("--rest", type=float, default=30.0, help="seconds of each CPU reading")
    ap.add_argument("--state-settle", type=float, default=1.0,
                    help="seconds between a change of state and its CPU reading; a web view\n"
                         "hidden a moment ago still gives memory back for some 30 s")
    ap.add_argument("--report", help="also write the report to this file")
    opts = ap.parse_args()
    lines = []

    def say(text=""):
        print(text, flush=True)
        lines.append(text)

    bench = Bench(opts)
    rows = {"halvexa": [], "bare": []}
    try:
        bench.start_display()
        bench.start_tray_host()
        for r in range(opts.rounds):
            # Interleaved, and each goes first in turn.
            order = ["halvexa", "bare"] if r % 2 == 0 else ["bare", "halvexa"]
            for which in order:
                row = bench.round(which)
                rows[which].append(row)
                states = "  ".join(f"{key} {row[key]:.2f} % (display {row['x_' + key]:.2f} %)"
                                   for key in STATES)
                say(f"round {r + 1} {which:8} ready {row['ready']:.2f} s  pss {row['pss']:.0f} MB"
                    f" ({row['procs']} processes)  cpu {states}"
                    + ("" if row["hid"] else "  (the window did not hide)"))
    finally:
        bench.stop()

    def med(which, key):
        return statistics.median(r[key] for r in rows[which])

    say()
    say(f"medians over {opts.rounds} round(s) "
          f"(PSS after {opts.settle:g} s, CPU over {opts.rest:g} s from {opts.state_settle:g} s"
          f" after each change of state, % of one core)")
    say(f"{'':26}{'Halvexa':>10}{'bare':>10}{'ratio':>8}{'points':>8}")
    figures = [("ready", "page ready", "s"), ("pss", "PSS", "MB")]
    for key in STATES:
        figures.append((key, "CPU, " + key, "%"))
        figures.append(("x_" + key, "display CPU, " + key, "%"))
    for key, label, unit in figures:
        a, b = med("halvexa", key), med("bare", key)
        ratio = f"{a / b:.2f}" if b > 0 else "-"
        say(f"{label + ' (' + unit + ')':26}{a:10.2f}{b:10.2f}{ratio:>8}{a - b:8.2f}")
    say(f"{'PSS difference (MB)':26}{med('halvexa', 'pss') - med('bare', 'pss'):10.1f}")
    if opts.report:
        with open(opts.report, "w") as f:
            f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
