/**
 * The page under a long download queue: how long a progress event, a status event, a card's
 * actions menu (open and close), a dialog (open and close) and a toast take to reach the screen,
 * at 1,000 and 5,000 queued jobs; beside the dialog, a plain dimming layer put over the same
 * window by hand, the least any dialog over the cards costs.
 *
 * The built page runs with the stand-in core of the page tests (ui/e2e/ipcStub.ts), served from
 * loopback, in Debian's headless Chromium and, when a display and bare_window are at hand, in a
 * bare WebKitGTK window driven through WebKitWebDriver (the web view the program uses, drawn in
 * software without GL compositing, as the program's window is). Each
 * sample sends one event (or clicks, or presses Escape) at the start of a frame and stops once
 * the frame that shows its change is drawn: the time holds the event's handling, the page's
 * redraw, style, layout and paint. A report, never a
 * verdict: it prints the figures and exits 0.
 *
 * Two more figures for the long queue: a load of the page until the downloads view shows its
 * cards (those in view drawn, the list at its full height: the frame after is out), timed from
 * the start of the load, in both engines; and, in WebKitGTK only, the web process's CPU while
 * two jobs download, as the share of one core it takes over 20 seconds (read from /proc) while
 * the page hears a progress event for each running job every 180 ms (the core's own pace),
 * next to the bare page changing one node at that pace.
 *
 *   ui/node_modules/.bin/vite-node bench/page_events_bench.ts -- \
 *       [--page DIR] [--bare build/default/bench/bare_window] [--driver /usr/bin/WebKitWebDriver]
 *       [--sizes 1000,5000] [--samples 40] [--loads 5] [--cpu-seconds 20]
 *       [--parts events,load,cpu] [--report FILE]
 *
 * Without --page it builds the page first. For WebKitGTK it starts a virtual display of its
 * own (Xvfb), as window_bench.py does.
 */
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { createServer, request as httpRequest, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { ALLOWED_COMMANDS, DEFAULT_ANSWERS, DEFAULT_VERSIONS, launchChromium } from "../ui/e2e/harness";
import { installStub, type StubConfig } from "../ui/e2e/ipcStub";
import { PAGE_CSP } from "../ui/e2e/csp";
import { job, report } from "../ui/e2e/viewFixtures";

const MISSING = { installed: false, version: null, path: null };

const here = path.dirname(new URL(import.meta.url).pathname);
const ui = path.resolve(here, "../ui");

function option(name: string): string | undefined {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

const sizes = (option("sizes") ?? "1000,5000").split(",").map(Number);
const samples = Number(option("samples") ?? 40);
/** What to measure: "events", "load", "cpu" (the web process's, WebKitGTK only). */
const parts = new Set((option("parts") ?? "events,load,cpu").split(","));
/** Loads timed at each size; seconds of CPU measured while downloading. */
const loads = Number(option("loads") ?? 5);
const cpuSeconds = Number(option("cpu-seconds") ?? 20);
/** The core's pace: at most one progress event per job in this many milliseconds. */
const PROGRESS_EVERY = 180;

/** One job of the long queue; the first two are downloading. */
function queuedJob(i: number) {
  const running = i < 2;
  return job(`t${i}`, {
    videoId: `v${i}`,
    url: `https://www.youtube.com/watch?v=v${i}`,
    title: `Video number ${i} of the long queue`,
    duration: 300,
    uploader: "Someone",
    format: i % 3 === 0 ? "mp3" : "mp4",
    status: running ? "downloading" : "queued",
    progress: running ? 10 : 0,
    speed: running ? 1_500_000 : null,
    eta: running ? 120 : null,
    downloadedBytes: running ? 10_000_000 : 0,
    totalBytes: running ? 100_000_000 : null,
  });
}

/** The stand-in core as a script of its own, loaded before the page's module. */
function stubScript(queued: number): string {
  const config: StubConfig = {
    allowed: ALLOWED_COMMANDS,
    answers: {
      ...DEFAULT_ANSWERS,
      get_queue: { value: Array.from({ length: queued }, (_, i) => queuedJob(i)) },
      // A missing tool, for the banner that opens the Diagnostics dialog. Its report is held
      // until the dialog's first frame is out, as the core's answer comes in a later task: the
      // dialog is timed opening, not taking in the report.
      get_binary_versions: { value: { ...DEFAULT_VERSIONS, ffprobe: MISSING } },
      get_diagnostics: { value: report({ ffprobe: MISSING }), hold: true },
    },
  };
  return `(${installStub.toString()})(${JSON.stringify(config)});`;
}

/** Serves the built page with the host's policy; "/?n=N" gets a queue of N jobs. */
async function serve(root: string): Promise<{ url: string; close(): Promise<void> }> {
  const types: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
  const server: Server = createServer(async (req, res) => {
    const address = new URL(req.url ?? "/", "http://x");
    try {
      if (address.pathname === "/reference") {
        res.writeHead(200, { "Content-Type": "text/html" }).end(await readFile(path.join(here, "bare_page.html")));
        return;
      }
      res.setHeader("Content-Security-Policy", PAGE_CSP);
      if (address.pathname === "/stub.js") {
        res.writeHead(200, { "Content-Type": "text/javascript" }).end(stubScript(Number(address.searchParams.get("n"))));
        return;
      }
      if (address.pathname === "/shown.js") {
        res.writeHead(200, { "Content-Type": "text/javascript" }).end(`${LIST_SHOWN}\n${WHEN_SHOWN}`);
        return;
      }
      if (address.pathname === "/") {
        const html = await readFile(path.join(root, "index.html"), "utf8");
        const n = Number(address.searchParams.get("n") ?? 0);
        // "&shown" adds the script that opens the downloads view and notes when it shows.
        const shown = address.searchParams.has("shown") ? `<script src="/shown.js"></script>` : "";
        res.writeHead(200, { "Content-Type": "text/html" }).end(html.replace("<head>", `<head><script src="/stub.js?n=${n}"></script>${shown}`));
        return;
      }
      const file = path.resolve(root, address.pathname.slice(1));
      if (!file.startsWith(root + path.sep)) throw new Error("outside");
      res.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" }).end(await readFile(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(() => r())) };
}

/**
 * Runs in the page: how a change is timed. `timed(within, send)` makes the change at the start
 * of a frame and gives [ms to the frame drawn, ms to the change in the document].
 */
const TIMING = `
const wait = (test) => new Promise((resolve) => {
  const poll = () => (test() ? resolve() : setTimeout(poll, 20));
  poll();
});
const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
// One change made at the start of a frame; done once the first frame drawn after the page
// changed under \`within\` is out. A change made before this frame is drawn (in the microtasks
// after the event) shows in it; one made in a later task shows in the next.
const watch = { subtree: true, childList: true, characterData: true, attributes: true };
const timed = (within, send) => new Promise((resolve) => {
  requestAnimationFrame(() => {
    const start = performance.now();
    const root = within();
    let changed = false;
    const seen = new MutationObserver(() => {
      changed = true;
    });
    seen.observe(root, watch);
    // The time the change was in the document, and the time its frame was drawn.
    let inDocument = 0;
    const done = () => setTimeout(() => resolve([performance.now() - start, inDocument - start]), 0);
    send();
    Promise.resolve().then(() => Promise.resolve()).then(() => Promise.resolve()).then(() => {
      if (changed || seen.takeRecords().length > 0) {
        inDocument = performance.now();
        seen.disconnect();
        done();
        return;
      }
      const later = new MutationObserver(() => {
        inDocument = performance.now();
        later.disconnect();
        requestAnimationFrame(done);
      });
      seen.disconnect();
      // A page that never shows the change counts as five seconds.
      setTimeout(() => {
        later.disconnect();
        resolve([5000, 5000]);
      }, 5000);
      later.observe(root, watch);
    });
  });
});
`;

/**
 * Runs in the page: whether the downloads view shows a queue of \`n\`: the cards in the pane's
 * view are drawn (a long queue draws the others as they come near) and the list has its full
 * height, room for every card.
 */
const LIST_SHOWN = `
const listShown = (n) => {
  const pane = document.querySelector('[data-pane="main"][data-view="downloads"]');
  const cards = pane ? pane.querySelectorAll("[data-task]") : [];
  if (cards.length === 0) return false;
  const list = cards[0].closest("ul");
  const last = cards[cards.length - 1].getBoundingClientRect();
  const filled = cards.length === n || last.bottom >= pane.getBoundingClientRect().bottom;
  return filled && list.getBoundingClientRect().height >= n * 100;
};`;

/**
 * Runs in the page from its start: opens the downloads view as soon as it can and sets
 * \`__shown\` to the time from the start of the load to the end of the frame that shows the
 * queue (the page's query "n").
 */
const WHEN_SHOWN = `
(() => {
  const n = Number(new URLSearchParams(location.search).get("n"));
  let opened = false;
  const step = () => {
    const nav = document.querySelector('nav button[data-view="downloads"]');
    if (nav && !opened) {
      opened = true;
      nav.click();
    }
    if (opened && listShown(n)) {
      // Checked at the start of a frame, which draws what it found: done once it is out.
      setTimeout(() => { window.__shown = performance.now(); }, 0);
      return;
    }
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
})();`;

/**
 * Runs in the page: opens the downloads view, waits for its cards, then times \`count\` of
 * each: progress and status events on a card in view, the menu and a dialog opened and closed,
 * toasts. Gives the times in milliseconds.
 */
const MEASURE = `
async function measure(queued, count) {
  await wait(() => document.querySelector('nav button[data-view="downloads"]'));
  document.querySelector('nav button[data-view="downloads"]').click();
  await wait(() => listShown(queued));
  const stub = window.__halvexaStub;
  const card = (id) => () => document.querySelector('[data-task="' + id + '"]').parentNode;
  const page = () => document.body;
  const escape = () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  for (let i = 0; i < 5; i++) await frame();
  const progress = [];
  const status = [];
  for (let i = 0; i < count; i++) {
    progress.push(await timed(card("t1"), () => stub.emit("download://progress", {
      taskId: "t1", status: "downloading", progress: 11 + (i % 80), downloadedBytes: 10100000 + i * 100000,
      totalBytes: 100000000, speed: 1600000 + i * 1000, eta: 119 - (i % 100), filename: null,
    })));
    await frame();
  }
  for (let i = 0; i < count; i++) {
    // Between a running and a finished download: the card and the summary's counts change.
    const done = i % 2 === 0;
    status.push(await timed(card("t0"), () => stub.emit("download://status", {
      taskId: "t0", status: done ? "completed" : "downloading", error: null, technicalDetails: null,
      outputPath: done ? "/home/user/Downloads/t0.mp4" : null, progress: done ? 100 : 50,
    })));
    await frame();
  }
  // The actions menu of a queued card in view, opened by its button and closed by Escape.
  const menuOpen = [];
  const menuClose = [];
  const actions = document.querySelector('[data-task="t2"] button[aria-label="Actions"]');
  const menuShown = () => document.querySelector('[role="menu"]') !== null;
  for (let i = 0; i < count; i++) {
    menuOpen.push(await timed(page, () => actions.click()));
    await wait(menuShown);
    await frame();
    menuClose.push(await timed(page, escape));
    await wait(() => !menuShown());
    await frame();
  }
  // A dialog: Diagnostics, from the banner of a missing tool; closed by Escape.
  const dialogOpen = [];
  const dialogClose = [];
  const dialogShown = () => document.querySelector('[role="dialog"]') !== null;
  // Found before the clock runs: a search of every button walks every card.
  const diagnostics = [...document.querySelectorAll("button")].find((b) => b.textContent === "Open Diagnostics");
  const asked = (cmd) => stub.calls.filter((c) => c.cmd === cmd).length;
  for (let i = 0; i < count; i++) {
    const before = asked("get_binary_versions");
    dialogOpen.push(await timed(page, () => diagnostics.click()));
    await wait(dialogShown);
    // Its report and the tools' versions come in later answers; closed once they are in.
    await wait(() => stub.release("get_diagnostics") > 0);
    await wait(() => asked("get_binary_versions") > before);
    for (let f = 0; f < 3; f++) await frame();
    dialogClose.push(await timed(page, escape));
    await wait(() => !dialogShown());
    await frame();
  }
  // The dialog's yardstick: a plain dimming layer over the same window, put in and taken out by
  // hand, drawing nothing of its own. In software every pixel under it is painted again, which
  // is what opening or closing any dialog over the cards costs at the least.
  const dimOpen = [];
  const dimClose = [];
  for (let i = 0; i < count; i++) {
    const dim = document.createElement("div");
    dim.style.cssText = "position:fixed;inset:0;z-index:50;background:rgb(0 0 0 / 0.55)";
    dimOpen.push(await timed(page, () => document.body.appendChild(dim)));
    for (let f = 0; f < 3; f++) await frame();
    dimClose.push(await timed(page, () => dim.remove()));
    await frame();
  }
  // A toast from a notice of the core; each a new one, while the last still shows.
  const toast = [];
  for (let i = 0; i < count; i++) {
    toast.push(await timed(page, () => stub.emit("app://notice", { title: "Notice " + i, body: "Something happened" })));
    await frame();
  }
  return { progress, status, menuOpen, menuClose, dialogOpen, dialogClose, dimOpen, dimClose, toast };
}`;

/** Runs in the bare page: the yardstick, a one-node change timed the same way. */
const REFERENCE = `
async function reference(count) {
  const text = document.querySelector("p");
  for (let i = 0; i < 5; i++) await frame();
  const change = [];
  for (let i = 0; i < count; i++) {
    change.push(await timed(() => text, () => { text.textContent = "A bare page, change " + i; }));
    await frame();
  }
  return { change };
}`;

/** [to the frame drawn, to the change in the document] of each event, in ms. */
type Times = Record<(typeof KINDS)[number][0], Array<[number, number]>>;
const KINDS = [
  ["progress", "progress"],
  ["status", "status"],
  ["menuOpen", "menu, open"],
  ["menuClose", "menu, close"],
  ["dialogOpen", "dialog, open"],
  ["dialogClose", "dialog, close"],
  ["dimOpen", "plain dim, in"],
  ["dimClose", "plain dim, out"],
  ["toast", "toast"],
] as const;

const quantile = (values: number[], q: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const summary = (times: Array<[number, number]>) => {
  const drawn = times.map(([d]) => d);
  const script = times.map(([, s]) => s);
  return (
    `median ${quantile(drawn, 0.5).toFixed(1)} ms  p90 ${quantile(drawn, 0.9).toFixed(1)} ms  max ${Math.max(...drawn).toFixed(1)} ms` +
    `  (in the document after ${quantile(script, 0.5).toFixed(1)} ms)`
  );
};

/** Opens `address` in Chromium and gives what `run` (a call of TIMING's and MEASURE's) gives. */
async function chromium(address: string, run: string): Promise<Record<string, Array<[number, number]>>> {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 1100, height: 700 });
    // Nothing leaves the machine: thumbnails from outside fail at once, as offline.
    const own = new URL(address).origin;
    await page.route((target) => target.origin !== own, (route) => route.abort());
    await page.goto(address);
    return await page.evaluate(`(async () => {\n${TIMING}\n${LIST_SHOWN}\n${MEASURE}\n${REFERENCE}\nreturn await ${run};\n})()`);
  } finally {
    await browser.dispose();
  }
}

/** A free loopback port. */
async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise((r) => server.close(r));
  return port;
}

/** A bare WebKitGTK window showing `address`, with a WebDriver session on it. */
interface WebKitWindow {
  /** A command of the session's ("" for the session itself, else "/url", "/execute/async", ...). */
  call(method: string, where: string, body?: unknown): Promise<{ value: unknown }>;
  /** The window's process: its web process is one of its descendants. */
  pid: number;
  close(): Promise<void>;
}

async function openWebKit(address: string, bare: string, driver: string): Promise<WebKitWindow> {
  const inspector = await freePort();
  const port = await freePort();
  const home = await mkdtemp(path.join(os.tmpdir(), "halvexa-bench-home-"));
  const env = { ...process.env, HOME: home, XDG_CACHE_HOME: home, XDG_DATA_HOME: home, NO_AT_BRIDGE: "1" };
  const procs: ChildProcess[] = [];
  const close = async () => {
    for (const p of procs.reverse()) {
      if (p.exitCode !== null || p.signalCode !== null) continue;
      const gone = new Promise((r) => p.once("exit", r));
      p.kill();
      await gone;
    }
    // The window's engine processes end on their own once it has gone, and may still write
    // their storage there for a moment: the removal tries again until they have.
    await rm(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  };
  try {
    procs.push(spawn(bare, ["--automation", "--software", address], {
      env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
      stdio: "ignore",
    }));
    procs.push(spawn(driver, [`--port=${port}`, `--target=127.0.0.1:${inspector}`], { env, stdio: "ignore" }));
    // Plain HTTP: fetch gives up on an answer that takes over five minutes, as the old page's
    // scripts can at 5,000 jobs.
    const request = (method: string, where: string, body?: unknown) =>
      new Promise<{ value: { sessionId?: string } & Record<string, unknown> }>((resolve, reject) => {
        const req = httpRequest({ host: "127.0.0.1", port, path: where, method, headers: { "Content-Type": "application/json" } }, (res) => {
          let text = "";
          res.setEncoding("utf8");
          res.on("data", (chunk) => (text += chunk));
          res.on("end", () => {
            try {
              resolve(JSON.parse(text));
            } catch (error) {
              reject(error);
            }
          });
        });
        req.on("error", reject);
        req.end(body === undefined ? undefined : JSON.stringify(body));
      });
    let session: string | undefined;
    const until = Date.now() + 60_000;
    while (!session) {
      try {
        session = (await request("POST", "/session", { capabilities: {} })).value.sessionId;
      } catch {
        if (Date.now() > until) throw new Error("no WebDriver session");
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    await request("POST", `/session/${session}/timeouts`, { script: 600_000, pageLoad: 600_000 });
    return { call: (method, where, body) => request(method, `/session/${session}${where}`, body), pid: procs[0].pid!, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/** The same in a bare WebKitGTK window, driven through WebKitWebDriver. */
async function webkit(address: string, run: string, bare: string, driver: string): Promise<Record<string, Array<[number, number]>>> {
  const window = await openWebKit(address, bare, driver);
  try {
    const script = `const done = arguments[arguments.length - 1];\n${TIMING}\n${LIST_SHOWN}\n${MEASURE}\n${REFERENCE}\n${run}.then(done);`;
    const answer = await window.call("POST", "/execute/async", { script, args: [] });
    return answer.value as Record<string, Array<[number, number]>>;
  } finally {
    await window.close();
  }
}

/** Runs in the page, as a WebDriver script: answers once \`__shown\` is set, with its value. */
const SHOWN_TIME = `const done = arguments[arguments.length - 1];
(function poll() { if (window.__shown) done(window.__shown); else setTimeout(poll, 50); })();`;

/**
 * Loads of the page with a queue of `n` (the first one not counted), each timed from its start
 * to the frame that shows the downloads view: in ms.
 */
async function loadTimesChromium(address: string, n: number): Promise<number[]> {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 860, height: 560 });
    const own = new URL(address).origin;
    await page.route((target) => target.origin !== own, (route) => route.abort());
    const times: number[] = [];
    for (let i = 0; i <= loads; i++) {
      await (i === 0 ? page.goto(`${address}/?n=${n}&shown`) : page.reload());
      const shown = (await page.waitForFunction(() => (window as { __shown?: number }).__shown, null, { timeout: 600_000 })).jsonValue();
      if (i > 0) times.push((await shown) as number);
    }
    return times;
  } finally {
    await browser.dispose();
  }
}

async function loadTimesWebKit(address: string, n: number, bare: string, driver: string): Promise<number[]> {
  const window = await openWebKit(`${address}/reference`, bare, driver);
  try {
    const times: number[] = [];
    for (let i = 0; i <= loads; i++) {
      if (i === 0) await window.call("POST", "/url", { url: `${address}/?n=${n}&shown` });
      else await window.call("POST", "/refresh", {});
      const shown = (await window.call("POST", "/execute/async", { script: SHOWN_TIME, args: [] })).value as number;
      if (i > 0) times.push(shown);
    }
    return times;
  } finally {
    await window.close();
  }
}

/** Clock ticks of user and system time of each process below `root`, by id. */
async function cpuTicksBelow(root: number, name: string): Promise<Map<number, number>> {
  const parents = new Map<number, number>();
  const stats = new Map<number, string[]>();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const pid = Number(entry);
      parents.set(pid, Number(fields[1]));
      if (stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")).startsWith(name)) stats.set(pid, fields);
    } catch {
      // Gone meanwhile.
    }
  }
  const below = (pid: number) => {
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) if (p === root) return true;
    return false;
  };
  const ticks = new Map<number, number>();
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
  for (const [pid, fields] of stats) if (below(pid)) ticks.set(pid, Number(fields[11]) + Number(fields[12]));
  return ticks;
}

/**
 * Runs in the page: sends a progress event for each of the first two jobs every
 * PROGRESS_EVERY ms, staggered, as the core does while they download; stopped by
 * \`__stopStream()\`. Without the stand-in core (the bare page) it changes one node instead.
 */
const STREAM = `
(() => {
  const stub = window.__halvexaStub;
  const text = document.querySelector("p");
  let step = 0;
  const send = (id) => {
    step += 1;
    if (!stub) {
      text.textContent = "A bare page, change " + step;
      return;
    }
    stub.emit("download://progress", {
      taskId: id, status: "downloading", progress: 10 + (step % 900) / 10, downloadedBytes: 10000000 + step * 90000,
      totalBytes: 100000000, speed: 1500000 + (step % 50) * 10000, eta: 120 - (step % 100), filename: null,
    });
  };
  const timers = [setInterval(() => send("t0"), ${PROGRESS_EVERY})];
  const stagger = setTimeout(() => timers.push(setInterval(() => send("t1"), ${PROGRESS_EVERY})), ${PROGRESS_EVERY / 2});
  window.__stopStream = () => { clearTimeout(stagger); timers.forEach(clearInterval); };
})();`;

/**
 * The web process's CPU, as a share of one core, over `cpuSeconds` while the page at `url`
 * hears two downloads' progress (the bare page: changes one node at the same pace).
 */
async function downloadingCpu(window: WebKitWindow, url: string, ready: string): Promise<number> {
  await window.call("POST", "/url", { url });
  await window.call("POST", "/execute/async", { script: ready, args: [] });
  const hz = Number((await promisify(execFile)("getconf", ["CLK_TCK"])).stdout.trim()) || 100;
  await window.call("POST", "/execute/sync", { script: STREAM, args: [] });
  // A second to settle, then the count.
  await new Promise((r) => setTimeout(r, 1000));
  const before = await cpuTicksBelow(window.pid, "WebKitWebProc");
  const start = performance.now();
  await new Promise((r) => setTimeout(r, cpuSeconds * 1000));
  const after = await cpuTicksBelow(window.pid, "WebKitWebProc");
  const seconds = (performance.now() - start) / 1000;
  await window.call("POST", "/execute/sync", { script: "window.__stopStream();", args: [] });
  let ticks = 0;
  for (const [pid, t] of after) ticks += t - (before.get(pid) ?? 0);
  return ticks / hz / seconds;
}

async function downloadingCpuWebKit(address: string, bare: string, driver: string, say: (text: string) => void) {
  const window = await openWebKit(`${address}/reference`, bare, driver);
  try {
    const bareCpu = await downloadingCpu(window, `${address}/reference`, "arguments[0]();");
    say(`${"webkitgtk".padEnd(10)} bare page   ${"one node:".padEnd(14)} web process CPU ${(bareCpu * 100).toFixed(1)} % of a core`);
    for (const n of sizes) {
      const cpu = await downloadingCpu(window, `${address}/?n=${n}&shown`, SHOWN_TIME);
      say(`${"webkitgtk".padEnd(10)} ${String(n).padStart(5)} jobs  ${"2 running:".padEnd(14)} web process CPU ${(cpu * 100).toFixed(1)} % of a core`);
    }
  } finally {
    await window.close();
  }
}

/** A virtual display of its own; its name, and how to stop it. */
async function startDisplay(): Promise<{ display: string; stop(): void } | null> {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise<string>((resolve) => {
    let text = "";
    const pipe = xvfb.stdio[3] as NodeJS.ReadableStream;
    pipe.on("data", (chunk) => {
      text += String(chunk);
      if (text.includes("\n")) resolve(text.trim());
    });
    xvfb.on("error", () => resolve(""));
    xvfb.on("exit", () => resolve(""));
  });
  if (!display) return null;
  return { display: `:${display}`, stop: () => xvfb.kill() };
}

async function main() {
  const lines: string[] = [];
  const say = (text = "") => {
    console.log(text);
    lines.push(text);
  };
  let pageDir = option("page");
  let built: string | undefined;
  if (!pageDir) {
    built = pageDir = await mkdtemp(path.join(os.tmpdir(), "halvexa-page-bench-"));
    await promisify(execFile)(process.execPath, [path.join(ui, "node_modules/vite/bin/vite.js"), "build", "--outDir", pageDir, "--logLevel", "error"], {
      cwd: ui,
      env: { ...process.env, NODE_ENV: "production" },
    });
  }
  const server = await serve(path.resolve(pageDir));
  const bare = option("bare");
  const driver = option("driver") ?? "/usr/bin/WebKitWebDriver";
  let stopDisplay = () => {};
  try {
    say(`time from an event to the frame that shows it, ${samples} events each (target: under 16 ms)`);
    type Engine = (address: string, run: string) => Promise<Record<string, Array<[number, number]>>>;
    const engines: Array<[string, Engine]> = [["chromium", chromium]];
    const screen = bare ? await startDisplay() : null;
    if (screen) {
      process.env.DISPLAY = screen.display;
      stopDisplay = screen.stop;
      engines.push(["webkitgtk", (address, run) => webkit(address, run, bare!, driver)]);
    } else {
      say("(WebKitGTK left out: give --bare, with Xvfb installed)");
    }
    for (const [engine, run] of parts.has("events") ? engines : []) {
      const bareTimes = await run(`${server.url}/reference`, `reference(${samples})`);
      say(`${engine.padEnd(10)} bare page   ${"one node:".padEnd(14)} ${summary(bareTimes.change)}`);
      for (const n of sizes) {
        const times = (await run(`${server.url}/?n=${n}`, `measure(${n}, ${samples})`)) as Times;
        for (const [kind, label] of KINDS) {
          say(`${engine.padEnd(10)} ${String(n).padStart(5)} jobs  ${(label + ":").padEnd(14)} ${summary(times[kind])}`);
        }
      }
    }
    if (parts.has("load")) {
      say();
      say(`a load of the page until the downloads view shows the queue, ${loads} loads each (target: under 2 s)`);
      for (const [engine] of engines) {
        for (const n of sizes) {
          const times =
            engine === "webkitgtk" ? await loadTimesWebKit(server.url, n, bare!, driver) : await loadTimesChromium(server.url, n);
          const line = `median ${(quantile(times, 0.5) / 1000).toFixed(2)} s  max ${(Math.max(...times) / 1000).toFixed(2)} s`;
          say(`${engine.padEnd(10)} ${String(n).padStart(5)} jobs  ${"load:".padEnd(14)} ${line}`);
        }
      }
    }
    if (parts.has("cpu") && screen) {
      say();
      say(`the web process's CPU over ${cpuSeconds} s, progress for two running jobs every ${PROGRESS_EVERY} ms each`);
      await downloadingCpuWebKit(server.url, bare!, driver, say);
    }
  } finally {
    stopDisplay();
    await server.close();
    if (built) await rm(built, { recursive: true, force: true });
  }
  const report = option("report");
  if (report) await writeFile(report, lines.join("\n") + "\n");
}

await main();
