import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { appVersion } from "./version";

describe("appVersion", () => {
  it("is the version of the VERSION file", () => {
    const file = readFileSync(new URL("../../VERSION", import.meta.url), "utf8").trim();
    expect(file).toMatch(/^\d+\.\d+\.\d+$/);
    expect(appVersion).toBe(file);
  });
});
