import { useSyncExternalStore, type SetStateAction } from "react";

/**
 * One concern's state outside React: read with `get`, changed with `set` or `patch`, watched
 * with `subscribe`. Every change is made to the value current when it is applied, so an action
 * that runs after an await reads what is there now, not what a past render saw. Listeners hear
 * only changes that give a new value.
 */
export class Store<T> {
  private listeners = new Set<() => void>();

  constructor(private value: T) {}

  readonly get = () => this.value;

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly set = (next: SetStateAction<T>) => {
    const value = typeof next === "function" ? (next as (prev: T) => T)(this.value) : next;
    if (Object.is(value, this.value)) return;
    this.value = value;
    this.listeners.forEach((listener) => listener());
  };

  /** Changes some fields of a record; a change that gives every field its value changes nothing. */
  readonly patch = (change: Partial<T> | ((prev: T) => Partial<T>)) => {
    const prev = this.value;
    const fields = typeof change === "function" ? change(prev) : change;
    const keys = Object.keys(fields) as (keyof T)[];
    if (keys.every((key) => Object.is(fields[key], prev[key]))) return;
    this.set({ ...prev, ...fields });
  };
}

/** A store's value in a component, drawn again when it changes. */
export function useStore<T>(store: Store<T>): T {
  return useSyncExternalStore(store.subscribe, store.get);
}

/**
 * One part of a store's value in a component, drawn again only when that part changes: `part`
 * gives a field of the value, or anything else that stays the same object while unchanged.
 */
export function useStorePart<T, P>(store: Store<T>, part: (value: T) => P): P {
  return useSyncExternalStore(store.subscribe, () => part(store.get()));
}
