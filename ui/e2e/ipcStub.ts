// A stand-in for the host's bridge object, injected into the page before any of its scripts.
// It answers each command from a script of replies, logs every call, lets a test send events,
// and refuses (and logs) any command name the host would not accept.

export interface StubReply {
  value?: unknown;
  error?: unknown;
}

export interface StubConfig {
  allowed: string[];
  answers: Record<string, StubReply>;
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
      const reply = answers[cmd];
      if (reply && "error" in reply) return Promise.reject(clone(reply.error));
      return Promise.resolve(reply ? clone(reply.value) : null);
    },
    // Logged as the host's own event commands, so tests can see what the page listens to.
    listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
      state.calls.push({ cmd: "plugin:event|listen", args: { event } });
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
