import { describe, expect, it } from "vitest";
import { moveTo } from "./useReorder";

describe("moveTo", () => {
  it.each<[string, string, string[] | null]>([
    ["a", "c", ["b", "c", "a"]],
    ["c", "a", ["c", "a", "b"]],
    ["b", "c", ["a", "c", "b"]],
    ["a", "a", null],
    ["a", "x", null],
    ["x", "a", null],
  ])("%s over %s", (id, target, expected) => {
    expect(moveTo(["a", "b", "c"], id, target)).toEqual(expected);
  });
});
