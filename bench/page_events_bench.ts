/**
 * The page under a long download queue: how long a progress event, a status event, a card's
 * actions menu (open and close), a dialog (open and close) and a toast take to reach the screen,
 * at 1,000 and 5,000 queued jobs.
 *
 * The built page runs with the stand-in core of the page tests (ui/e2e/ipcStub.ts), served from
 * loopback, in Debian's headless Chromium and, when a display and bare_window are at hand, in a
 * bare WebKitGTK window driven through WebKitWebDriver (the web view the program uses). Each
 * sample sends one event (or clicks, or presses Escape) at the start of a frame and stops once
 * the frame that shows its change is drawn: the time holds the event's handling, the page's
 * redraw, style, layout and paint. A report, never a
 * verdict: it prints the figures and exits 0.
 *
 *   ui/node_modules/.bin/vite-node bench/page_events_bench.ts -- \
 *       [--page DIR] [--bare build/default/bench/bare_window] [--driver /usr/bin/WebKitWebDriver]
 *       [--sizes 1000,5000] [--samples 40] [--report FILE]
 *
 * Without --page it builds the page first. For WebKitGTK it starts a virtual display of its
 * own (Xvfb), as window_bench.py does.
 */
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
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
      if (address.pathname === "/") {
        const html = await readFile(path.join(root, "index.html"), "utf8");
        const n = Number(address.searchParams.get("n") ?? 0);
        res.writeHead(200, { "Content-Type": "text/html" }).end(html.replace("<head>", `<head><script src="/stub.js?n=${n}"></script>`));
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
 * Runs in the page: opens the downloads view, waits for every card, then times \`count\` of
 * each: progress and status events on a card in view, the menu and a dialog opened and closed,
 * toasts. Gives the times in milliseconds.
 */
const MEASURE = `
async function measure(queued, count) {
  await wait(() => document.querySelector('nav button[data-view="downloads"]'));
  document.querySelector('nav button[data-view="downloads"]').click();
  await wait(() => document.querySelectorAll("[data-task]").length === queued);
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
  // A toast from a notice of the core; each a new one, while the last still shows.
  const toast = [];
  for (let i = 0; i < count; i++) {
    toast.push(await timed(page, () => stub.emit("app://notice", { title: "Notice " + i, body: "Something happened" })));
    await frame();
  }
  return { progress, status, menuOpen, menuClose, dialogOpen, dialogClose, toast };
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
    return await page.evaluate(`(async () => {\n${TIMING}\n${MEASURE}\n${REFERENCE}\nreturn await ${run};\n})()`);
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

/** The same in a bare WebKitGTK window, driven through WebKitWebDriver. */
async function webkit(address: string, run: string, bare: string, driver: string): Promise<Record<string, Array<[number, number]>>> {
  const inspector = await freePort();
  const port = await freePort();
  const home = await mkdtemp(path.join(os.tmpdir(), "halvexa-bench-home-"));
  const env = { ...process.env, HOME: home, XDG_CACHE_HOME: home, XDG_DATA_HOME: home, NO_AT_BRIDGE: "1" };
  const procs: ChildProcess[] = [];
  try {
    procs.push(spawn(bare, ["--automation", address], {
      env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
      stdio: "ignore",
    }));
    procs.push(spawn(driver, [`--port=${port}`, `--target=127.0.0.1:${inspector}`], { env, stdio: "ignore" }));
    const base = `http://127.0.0.1:${port}`;
    const call = async (method: string, where: string, body?: unknown) => {
      const res = await fetch(base + where, {
        method,
        headers: { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      return (await res.json()) as { value: { sessionId?: string } & Record<string, unknown> };
    };
    let session: string | undefined;
    const until = Date.now() + 60_000;
    while (!session) {
      try {
        session = (await call("POST", "/session", { capabilities: {} })).value.sessionId;
      } catch {
        if (Date.now() > until) throw new Error("no WebDriver session");
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    await call("POST", `/session/${session}/timeouts`, { script: 600_000 });
    const script = `const done = arguments[arguments.length - 1];\n${TIMING}\n${MEASURE}\n${REFERENCE}\n${run}.then(done);`;
    const answer = await call("POST", `/session/${session}/execute/async`, { script, args: [] });
    return answer.value as unknown as Record<string, Array<[number, number]>>;
  } finally {
    for (const p of procs.reverse()) p.kill();
    await rm(home, { recursive: true, force: true });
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
    for (const [engine, run] of engines) {
      const bareTimes = await run(`${server.url}/reference`, `reference(${samples})`);
      say(`${engine.padEnd(10)} bare page   ${"one node:".padEnd(14)} ${summary(bareTimes.change)}`);
      for (const n of sizes) {
        const times = (await run(`${server.url}/?n=${n}`, `measure(${n}, ${samples})`)) as Times;
        for (const [kind, label] of KINDS) {
          say(`${engine.padEnd(10)} ${String(n).padStart(5)} jobs  ${(label + ":").padEnd(14)} ${summary(times[kind])}`);
        }
      }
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
