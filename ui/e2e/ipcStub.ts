// A stand-in for the host's bridge object, injected into the page before any of its scripts.
// It answers each command from a script of replies, logs every call, lets a test send events,
// and refuses (and logs) any command name the host would not accept.

export interface StubReply {
  value?: unknown;
  error?: unknown;
  /** Leaves the call unanswered until the test releases it. */
  hold?: boolean;
}

export interface StubConfig {
  allowed: string[];
  answers: Record<string, StubReply>;
  /** Events whose subscription the stand-in refuses, as a host might. */
  refuseListen?: string[];
  /** Replies used one per call, in order, before the command's scripted reply. */
  queues?: Record<string, StubReply[]>;
}

export interface StubCall {
  cmd: string;
  args: unknown;
}

export interface StubState {
  calls: StubCall[];
  unexpected: string[];
  violations: string[];
  emit(event: string, payload: unknown): number;
  answer(cmd: string, reply: StubReply): void;
  /** Answers every held call of `cmd`, with `reply` or else the scripted reply; gives their number. */
  release(cmd: string, reply?: StubReply): number;
  /** Adds replies that the next calls of `cmd` take one each. */
  queue(cmd: string, replies: StubReply[]): void;
}

declare global {
  interface Window {
    __halvexaStub?: StubState;
  }
}

/** Runs inside the page; must not reach anything outside its own body. */
export function installStub(config: StubConfig): void {
  const clone = <T>(value: T): T =>
    value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
  const answers: Record<string, StubReply> = { ...config.answers };
  const listeners: Record<string, Array<(e: { event: string; payload: unknown }) => void>> = {};
  const held: Record<string, Array<(reply: StubReply) => void>> = {};
  const queues: Record<string, StubReply[]> = {};
  for (const [cmd, replies] of Object.entries(config.queues ?? {})) queues[cmd] = [...replies];
  const state: StubState = {
    calls: [],
    unexpected: [],
    violations: [],
    emit(event, payload) {
      const handlers = listeners[event] ?? [];
      for (const handler of [...handlers]) handler({ event, payload: clone(payload) });
      return handlers.length;
    },
    answer(cmd, reply) {
      answers[cmd] = reply;
    },
    release(cmd, reply) {
      const waiting = held[cmd] ?? [];
      delete held[cmd];
      for (const settle of waiting) settle(reply ?? { ...answers[cmd], hold: false });
      return waiting.length;
    },
    queue(cmd, replies) {
      (queues[cmd] ??= []).push(...replies);
    },
  };
  window.__halvexaStub = state;
  document.addEventListener("securitypolicyviolation", (e) => {
    state.violations.push(`${e.effectiveDirective} ${e.blockedURI}`);
  });

  const isPlainObject = (value: unknown) =>
    typeof value === "object" && value !== null && !Array.isArray(value);

  window.__HALVEXA_IPC__ = {
    invoke(cmd: string, args: Record<string, unknown>) {
      state.calls.push({ cmd, args: clone(args) });
      if (!config.allowed.includes(cmd)) {
        state.unexpected.push(cmd);
        return Promise.reject(`The command ${cmd} is not allowed.`);
      }
      if (!isPlainObject(args)) return Promise.reject(`invalid args for command ${cmd}`);
      const settle = (reply: StubReply | undefined): Promise<unknown> =>
        reply && "error" in reply
          ? Promise.reject(clone(reply.error))
          : Promise.resolve(reply ? clone(reply.value) : null);
      const reply = queues[cmd]?.length ? queues[cmd].shift() : answers[cmd];
      if (reply?.hold) {
        return new Promise((resolve, reject) => {
          (held[cmd] ??= []).push((r) => settle(r).then(resolve, reject));
        });
      }
      return settle(reply);
    },
    // Logged as the host's own event commands, so tests can see what the page listens to.
    listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
      state.calls.push({ cmd: "plugin:event|listen", args: { event } });
      if (config.refuseListen?.includes(event)) return Promise.reject(`cannot listen to ${event}`);
      (listeners[event] ??= []).push(handler);
      return Promise.resolve(() => {
        state.calls.push({ cmd: "plugin:event|unlisten", args: { event } });
        listeners[event] = (listeners[event] ?? []).filter((h) => h !== handler);
      });
    },
    convertFileSrc(path: string, protocol = "asset") {
      return `${protocol}://localhost/${encodeURIComponent(path)}`;
    },
  } as Window["__HALVEXA_IPC__"] & object;
}
