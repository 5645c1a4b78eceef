import { afterAll, afterEach, beforeAll, expect, inject } from "vitest";
import { launchChromium, openPage, type OpenOptions, type StubPage } from "./harness";
import { serveStatic, type StaticServer } from "./server";

type Browser = Awaited<ReturnType<typeof launchChromium>>;

/**
 * Polls until the value meets what is expected of it: a test waits for the state it checks,
 * however slow the machine; the limit only ends a run that has gone wrong.
 */
export const eventually = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 10_000 });

export interface BrowserSuite {
  /** The suite's own browser; there from the suite's start until its end. */
  readonly browser: Browser;
  /** The address of the built page. */
  readonly url: string;
}

/** Serves the built page and starts a browser for this suite alone; both close when it ends. */
export function browserSuite(): BrowserSuite {
  let server: StaticServer | undefined;
  let browser: Browser | undefined;
  beforeAll(async () => {
    server = await serveStatic(inject("pageDir"));
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.dispose();
    await server?.close();
  });
  return {
    get browser() {
      return browser!;
    },
    get url() {
      return server!.url;
    },
  };
}

/** The end of every test: no command outside the allowed list and no policy violation. */
export async function expectClean(stub: StubPage): Promise<void> {
  expect(await stub.unexpected()).toEqual([]);
  expect(await stub.violations()).toEqual([]);
}

export interface PageSuite extends BrowserSuite {
  /** Opens the page with the suite's defaults under these options; checked and closed after the test. */
  open(options?: OpenOptions): Promise<StubPage>;
}

/** A browser suite whose pages, opened through `open`, are checked and closed after each test. */
export function pageSuite(defaults: OpenOptions = {}): PageSuite {
  const suite = browserSuite();
  const opened: StubPage[] = [];
  afterEach(async () => {
    for (const stub of opened.splice(0)) {
      await expectClean(stub);
      await stub.close();
    }
  });
  return {
    get browser() {
      return suite.browser;
    },
    get url() {
      return suite.url;
    },
    async open(options: OpenOptions = {}) {
      const stub = await openPage(suite.browser, suite.url, { ...defaults, ...options });
      opened.push(stub);
      return stub;
    },
  };
}
