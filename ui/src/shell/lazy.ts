import { createElement, useEffect, useState, type ComponentType } from "react";

export interface LazyComponent<P> {
  (props: P): ReturnType<typeof createElement> | null;
  /** Starts loading the component's code; once loaded, drawing it is immediate. */
  preload(): Promise<void>;
}

/**
 * A component whose code loads apart from the first view's. Until its code is there it draws
 * nothing, then draws itself; once loaded (see `preload`) it draws at once, like any other.
 */
export function lazyComponent<P extends object>(load: () => Promise<ComponentType<P>>): LazyComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<void> | null = null;
  const preload = () =>
    (loading ??= load().then((component) => {
      loaded = component;
    }));
  function Lazy(props: P) {
    const [, setReady] = useState(loaded !== null);
    // The code may have come between this drawing and its effect: then it draws once more.
    useEffect(() => {
      void preload().then(() => setReady(true));
    }, []);
    return loaded ? createElement(loaded, props) : null;
  }
  return Object.assign(Lazy, { preload });
}
