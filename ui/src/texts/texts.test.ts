import { describe, expect, it } from "vitest";
import { dictionaries, pageLanguage, translate, translator } from ".";

const placeholders = (text: string) => [...new Set(text.match(/\{\w+\}/g) ?? [])].sort();

describe("dictionaries", () => {
  const enKeys = Object.keys(dictionaries.en);

  it("hold the same 355 keys in the same order", () => {
    expect(enKeys).toHaveLength(355);
    expect(Object.keys(dictionaries.pt)).toEqual(enKeys);
  });

  it("give every key the same placeholders in both languages", () => {
    const mismatched = enKeys.filter(
      (key) =>
        placeholders(dictionaries.en[key as keyof typeof dictionaries.en]).join() !==
        placeholders(dictionaries.pt[key as keyof typeof dictionaries.pt]).join(),
    );
    expect(mismatched).toEqual([]);
  });

  it("use only the known placeholder names", () => {
    const known = ["n", "title", "version", "completed", "failed", "files", "size", "count", "done", "total", "codec", "format"];
    const used = new Set(Object.values(dictionaries.en).flatMap((t) => placeholders(t)));
    expect([...used].map((p) => p.slice(1, -1)).filter((p) => !known.includes(p))).toEqual([]);
  });

  it("translate every text except the thirteen that read the same", () => {
    const same = enKeys.filter(
      (key) =>
        dictionaries.en[key as keyof typeof dictionaries.en] ===
        dictionaries.pt[key as keyof typeof dictionaries.pt],
    );
    expect(same.sort()).toEqual(
      [
        "appName", "aboutTitle", "quality2160", "quality1440", "quality1080", "quality720",
        "quality480", "quality360", "internet", "thirdPartyFile", "subtitlesManual",
        "sponsorblock", "fps",
      ].sort(),
    );
  });

  it("hold plain text only", () => {
    const texts = [...Object.values(dictionaries.en), ...Object.values(dictionaries.pt)];
    expect(texts.filter((t) => /[<>]/.test(t) || t.trim() !== t || t === "")).toEqual([]);
  });
});

describe("translate", () => {
  it.each<[string, string, string, Record<string, string | number> | undefined, string]>([
    ["a placeholder in Portuguese", "pt", "updateAvailable", { version: "2025.10.22" }, "Atualização disponível: 2025.10.22"],
    ["no parameters keep the placeholder", "en", "updateAvailable", undefined, "Update available: {version}"],
    [
      "three placeholders in any order",
      "en",
      "batchSummary",
      { failed: 1, total: 5, done: 4 },
      "4 of 5 done · 1 failed",
    ],
    ["a value without a placeholder does nothing", "en", "settingsSaved", { n: 3 }, "Settings saved."],
    ["a placeholder without a value stays", "en", "newVideosBody", { n: 2 }, "2 new video(s) in {title}."],
    ["every occurrence is replaced", "en", "videosSelected", { n: 0 }, "0 videos selected"],
    ["a value is not read as a pattern", "en", "updateSuccess", { version: "$& $1" }, "yt-dlp updated to $& $1."],
    ["an unknown language gives English", "fr", "settingsSaved", undefined, "Settings saved."],
    ["an unknown key gives the key", "pt", "noSuchKey", undefined, "noSuchKey"],
    ["an inherited property name is not a key", "en", "constructor", undefined, "constructor"],
    ["an inherited language name gives English", "toString", "close", undefined, "Close"],
  ])("%s", (_label, language, key, params, expected) => {
    expect(translate(language, key, params)).toBe(expected);
  });

  it("falls back to English for a key missing from Portuguese", () => {
    const pt = dictionaries.pt as Record<string, string>;
    const saved = pt.close;
    delete pt.close;
    try {
      expect(translate("pt", "close")).toBe("Close");
    } finally {
      pt.close = saved;
    }
  });

  it("uses the setting's language, and English until it is known", () => {
    expect(pageLanguage("pt")).toBe("pt");
    expect(pageLanguage("en")).toBe("en");
    expect(pageLanguage(undefined)).toBe("en");
    expect(pageLanguage("PT")).toBe("en");
    expect(translator(pageLanguage("pt"))("settingsSaved")).toBe("Definições guardadas.");
  });
});
