import { describe, expect, it } from "vitest";
import { acceleratorFromKey, acceleratorLabel, type KeyLike } from "./ShortcutField";

const press = (key: string, code: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("acceleratorFromKey", () => {
  it.each<[string, KeyLike, string | null]>([
    ["Ctrl+Shift+D", press("D", "KeyD", { ctrlKey: true, shiftKey: true }), "CommandOrControl+Shift+D"],
    ["Meta+Shift+D", press("D", "KeyD", { metaKey: true, shiftKey: true }), "CommandOrControl+Shift+D"],
    ["Alt+F5", press("F5", "F5", { altKey: true }), "Alt+F5"],
    ["Ctrl+Alt+Shift+7", press("/", "Digit7", { ctrlKey: true, altKey: true, shiftKey: true }), "CommandOrControl+Alt+Shift+7"],
    ["a letter by its place, not its layout", press("z", "KeyY", { ctrlKey: true }), "CommandOrControl+Y"],
    ["Shift with a number-pad digit", press("7", "Numpad7", { shiftKey: true }), null],
    ["F5 alone", press("F5", "F5"), null],
    ["Ctrl+F13", press("F13", "F13", { ctrlKey: true }), null],
    ["Ctrl alone", press("Control", "ControlLeft", { ctrlKey: true }), null],
    ["Ctrl+Space", press(" ", "Space", { ctrlKey: true }), null],
    ["Ctrl+Tab", press("Tab", "Tab", { ctrlKey: true }), null],
  ])("%s", (_name, event, expected) => {
    expect(acceleratorFromKey(event)).toBe(expected);
  });
});

describe("acceleratorLabel", () => {
  it.each([
    ["CommandOrControl+Shift+D", "Ctrl + Shift + D"],
    ["Alt+F5", "Alt + F5"],
    ["CommandOrControl+CommandOrControl+X", "Ctrl + CommandOrControl + X"],
  ])("%s reads %s", (accelerator, label) => {
    expect(acceleratorLabel(accelerator)).toBe(label);
  });
});
