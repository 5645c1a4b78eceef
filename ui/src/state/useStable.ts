import { useMemo, useRef } from "react";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Handlers = Record<string, (...args: any[]) => any>;

/**
 * The given handlers behind an object that never changes: each call goes to the handler of the
 * latest render. Components that receive them draw again only for their own data.
 */
export function useStableHandlers<T extends Handlers>(handlers: T): T {
  const latest = useRef(handlers);
  latest.current = handlers;
  return useMemo(() => {
    const stable = {} as Handlers;
    for (const key of Object.keys(latest.current)) {
      stable[key] = (...args: unknown[]) => latest.current[key](...args);
    }
    return stable as T;
  }, []);
}
