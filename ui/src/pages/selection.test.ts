import { describe, expect, it } from "vitest";
import type { VideoItem } from "../bridge";
import { defaultScheduleTime, groupVideosByPlaylist, isLongList, itemsInView, layOutGroups, rowWindow } from "./selection";
import {
  clearAllVideos,
  invertVideos,
  parseStartAt,
  reorderVideos,
  rowKey,
  selectAllVideos,
  selectionOf,
  setAudio,
  toggleVideo,
  videoLinks,
} from "../state/selection";
import { example } from "../test/records";

const video = (id: string, extra: Partial<VideoItem> = {}): VideoItem => ({
  ...example("VideoItem"),
  id,
  url: `https://www.youtube.com/watch?v=${id}`,
  title: id,
  duration: 60,
  webpageUrl: `https://www.youtube.com/watch?v=${id}`,
  selected: true,
  ...extra,
});

const many = (n: number, extra: (i: number) => Partial<VideoItem>) =>
  Array.from({ length: n }, (_, i) => video(`v${i}`, extra(i)));

describe("groupVideosByPlaylist", () => {
  it("groups by id, else title, keeping first-seen order and one loose group", () => {
    const groups = groupVideosByPlaylist([
      video("a"),
      video("b", { playlistId: "PL1", playlistTitle: "One" }),
      video("c", { playlistTitle: "Titled only" }),
      video("d"),
      video("e", { playlistId: "PL1", playlistTitle: "Other title" }),
    ]);
    expect(groups.map((g) => [g.id, g.title, g.videos.map((v) => v.id)])).toEqual([
      [null, null, ["a", "d"]],
      ["PL1", "One", ["b", "e"]],
      [null, "Titled only", ["c"]],
    ]);
  });
});

describe("long-list mode", () => {
  it.each<[string, VideoItem[], boolean]>([
    ["81 of one playlist", many(81, () => ({ playlistId: "PL" })), true],
    ["80 of one playlist", many(80, () => ({ playlistId: "PL" })), false],
    ["200 of two playlists", many(200, (i) => ({ playlistId: i < 100 ? "A" : "B" })), false],
    ["90 loose videos", many(90, () => ({})), true],
  ])("%s", (_, videos, long) => {
    expect(isLongList(videos, groupVideosByPlaylist(videos))).toBe(long);
  });

  it("draws 15 rows from four above the first one in view", () => {
    expect(rowWindow(0, 5000)).toEqual({ start: 0, end: 15 });
    expect(rowWindow(72 * 100 + 10, 5000)).toEqual({ start: 96, end: 111 });
    expect(rowWindow(72 * 4998, 5000)).toEqual({ start: 4994, end: 5000 });
  });
});

describe("grouped mode", () => {
  const groups = groupVideosByPlaylist([
    ...many(3, () => ({})),
    ...many(100, () => ({ playlistId: "A" })).map((v, i) => ({ ...v, id: `a${i}` })),
    ...many(100, () => ({ playlistId: "B", playlistTitle: "Bee" })).map((v, i) => ({ ...v, id: `b${i}` })),
  ]);
  const { items, height } = layOutGroups(groups);

  it("stacks the loose rows, then each named group's header and rows", () => {
    expect(height).toBe(203 * 72 + 2 * 56);
    expect(items[3]).toMatchObject({ kind: "header", top: 216 });
    expect(items[4]).toMatchObject({ kind: "row", top: 272 });
    expect(items[104]).toMatchObject({ kind: "header", top: 272 + 100 * 72 });
  });

  it("draws what shows and four rows around it", () => {
    const shown = itemsInView(items, 0, 300);
    expect(shown.map((i) => i.top)).toEqual(items.filter((i) => i.top < 300 + 288).map((i) => i.top));
    const middle = itemsInView(items, 7000, 7400);
    expect(middle[0].top).toBeLessThanOrEqual(7000 - 4 * 72 + 72);
    expect(middle[0].top + 72).toBeGreaterThan(7000 - 4 * 72);
    expect(middle.length).toBeLessThanOrEqual(16);
    expect(middle.some((i) => i.kind === "header")).toBe(true);
  });
});

describe("selection handlers", () => {
  const list = [
    video("a", { playlistId: "P", playlistIndex: 1 }),
    video("a", { playlistId: "P", playlistIndex: 2 }),
    video("x", { available: false, selected: true }),
    video("b", { selected: false }),
  ];

  it("toggles only the row with the same id, playlist and index", () => {
    const next = toggleVideo(list, list[1]);
    expect(next.map((v) => v.selected)).toEqual([true, false, true, false]);
    expect(next[0]).toBe(list[0]);
    expect(toggleVideo(list, list[2])).toEqual(list);
  });

  it("leaves unavailable videos to Clear All only", () => {
    expect(selectAllVideos(list).map((v) => v.selected)).toEqual([true, true, true, true]);
    expect(invertVideos(list).map((v) => v.selected)).toEqual([false, false, true, true]);
    expect(clearAllVideos(list).map((v) => v.selected)).toEqual([false, false, false, false]);
    expect(selectionOf(selectAllVideos(list)).map((v) => v.id)).toEqual(["a", "a", "b"]);
  });

  it("rebuilds the order from row keys, skipping unknown ones", () => {
    const keys = [rowKey(list[3]), "nope", rowKey(list[0])];
    expect(keys[0]).toBe("::b::");
    expect(rowKey(list[0])).toBe("P::a::1");
    expect(reorderVideos(list, keys).map(rowKey)).toEqual(["::b::", "P::a::1"]);
  });

  it("sets the audio track on every row of the video id", () => {
    const next = setAudio(list, "a", "pt");
    expect(next.map((v) => v.selectedAudio)).toEqual(["pt", "pt", null, null]);
    expect(setAudio(next, "a", null)[0].selectedAudio).toBeNull();
  });

  it("exports the page link, else the media link, keeping repeats", () => {
    const links = videoLinks([video("a"), video("b", { webpageUrl: "" }), video("c", { webpageUrl: "", url: "" }), video("a")]);
    expect(links).toEqual([
      "https://www.youtube.com/watch?v=a",
      "https://www.youtube.com/watch?v=b",
      "https://www.youtube.com/watch?v=a",
    ]);
  });
});

describe("the Start at field", () => {
  it("defaults to an hour from now on the minute, in local time", () => {
    const now = new Date(2026, 2, 5, 13, 7, 59, 999).getTime();
    expect(defaultScheduleTime(now)).toBe("2026-03-05T14:07");
    expect(defaultScheduleTime(new Date(2026, 11, 31, 23, 30).getTime())).toBe("2027-01-01T00:30");
  });

  it.each<[string, Date | null]>([
    ["2026-03-05T14:07", new Date(2026, 2, 5, 14, 7)],
    ["2026-03-05T14:07:30", new Date(2026, 2, 5, 14, 7, 30)],
    ["", null],
    ["2026-02-30T10:00", null],
    ["2026-03-05 14:07", null],
    ["tomorrow", null],
  ])("reads %j", (text, expected) => {
    expect(parseStartAt(text)).toEqual(expected);
  });
});
