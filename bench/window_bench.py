#!/usr/bin/env python3
"""Halvexa's window at rest, side by side with a bare WebKitGTK window.

Starts its own virtual display and runs both programs in turn, several
rounds, and prints for each:
  ready    seconds from the program's start until its page set the mark
           "first-view" (read through WebDriver, in a start of its own);
  pss      PSS summed over all the program's processes (an address space
           shared by two of them counted once), 5 s after start;
  cpu      CPU of all its processes over the rest time with the page shown,
           in % of one core, then the same with the window minimised;
  x        the virtual display's own CPU during the shown rest time;
then the medians and the ratios Halvexa / bare. A report, never a verdict:
it exits 0 whatever the figures are.

  window_bench.py --app build/default/src/halvexa \\
      --bare build/default/bench/bare_window --page bench/bare_page.html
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
import time
import urllib.error
import urllib.request

HZ = os.sysconf("SC_CLK_TCK")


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


def cpu_percent(pids, seconds):
    """% of one core used by pids over the next `seconds`."""
    before = {p: cpu_ticks(p) for p in pids}
    start = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - start
    used = 0
    for p, t in before.items():
        now = cpu_ticks(p)
        if t is not None and now is not None:
            used += now - t
    return 100.0 * used / HZ / elapsed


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

    def stop(self):
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def command(self, which, automation):
        args = ["--automation"] if automation else []
        if which == "halvexa":
            return [self.opts.app] + args
        return [self.opts.bare] + args + [self.opts.page]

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

    def window_ids(self, pid):
        out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                              "--name", "."], env=self.env, capture_output=True, text=True)
        return out.stdout.split()

    def at_rest(self, which):
        app = subprocess.Popen(self.command(which, False), env=self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(self.opts.settle)
            pids = tree(app.pid)
            pss = pss_total_kib(pids) / 1024.0
            x_before = cpu_ticks(self.xvfb.pid)
            shown = cpu_percent(pids, self.opts.rest)
            x_shown = 100.0 * (cpu_ticks(self.xvfb.pid) - x_before) / HZ / self.opts.rest
            # Without a window manager, a window unmapped from outside is what
            # GTK takes for minimised.
            for wid in self.window_ids(app.pid):
                subprocess.run(["xdotool", "windowunmap", wid], env=self.env, check=False)
            time.sleep(1)
            hidden = cpu_percent(tree(app.pid), self.opts.rest)
            return {"pss": pss, "cpu": shown, "cpu_min": hidden, "x": x_shown,
                    "procs": len(pids)}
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
    ap.add_argument("--page", default=os.path.join(here, "bare_page.html"))
    ap.add_argument("--driver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--settle", type=float, default=5.0, help="seconds before PSS is read")
    ap.add_argument("--rest", type=float, default=30.0, help="seconds of each CPU reading")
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
        for r in range(opts.rounds):
            # Interleaved, and each goes first in turn.
            order = ["halvexa", "bare"] if r % 2 == 0 else ["bare", "halvexa"]
            for which in order:
                row = bench.round(which)
                rows[which].append(row)
                say(f"round {r + 1} {which:8} ready {row['ready']:.2f} s  pss {row['pss']:.0f} MB"
                    f" ({row['procs']} processes)  cpu shown {row['cpu']:.2f} %"
                    f"  minimised {row['cpu_min']:.2f} %  (display {row['x']:.2f} %)")
    finally:
        bench.stop()

    def med(which, key):
        return statistics.median(r[key] for r in rows[which])

    say()
    say(f"medians over {opts.rounds} round(s) "
          f"(PSS after {opts.settle:g} s, CPU over {opts.rest:g} s, % of one core)")
    say(f"{'':22}{'Halvexa':>10}{'bare':>10}{'ratio':>8}")
    for key, label, unit in (("ready", "page ready", "s"), ("pss", "PSS", "MB"),
                             ("cpu", "CPU, page shown", "%"), ("cpu_min", "CPU, minimised", "%"),
                             ("x", "display CPU, shown", "%")):
        a, b = med("halvexa", key), med("bare", key)
        ratio = f"{a / b:.2f}" if b > 0 else "-"
        say(f"{label + ' (' + unit + ')':22}{a:10.2f}{b:10.2f}{ratio:>8}")
    say(f"{'PSS difference (MB)':22}{med('halvexa', 'pss') - med('bare', 'pss'):10.1f}")
    if opts.report:
        with open(opts.report, "w") as f:
            f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
