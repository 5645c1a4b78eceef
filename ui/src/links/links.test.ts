import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  blockedDomains,
  buildPlaylistLink,
  canonicalLinkKey,
  classifySite,
  hostOf,
  isBlockedLink,
  isYoutubeLink,
  isPlaylistLink,
  isRealListId,
  isSupportedLink,
  linksInLine,
  mergeLinksIntoBox,
  mergeLinksIntoInput,
  readyForNextLine,
  normalizePlaylistUrl,
  parseLink,
  parseLinkInput,
  pastedWithoutKnownLinks,
  siteNames,
  sitesInText,
  watchVideosIds,
  youtubeHosts,
  youtubeThumbnailUrl,
  youtubeVideoId,
} from ".";

describe("site data", () => {
  it("names the six sites in detection order", () => {
    expect(Object.entries(siteNames)).toEqual([
      ["youtube", "YouTube"],
      ["vimeo", "Vimeo"],
      ["tiktok", "TikTok"],
      ["x", "X"],
      ["instagram", "Instagram"],
      ["facebook", "Facebook"],
    ]);
    expect(blockedDomains).toHaveLength(16);
    expect(youtubeHosts).toHaveLength(6);
  });
});

describe("hosts and sites", () => {
  it.each<[string, string, string | null, boolean, boolean]>([
    // label, link, site, blocked, supported
    ["a watch link", " https://www.youtube.com/watch?v=abc ", "youtube", false, true],
    ["a short link", "https://youtu.be/abc", "youtube", false, true],
    ["X's former domain", "https://mobile.twitter.com/a/status/1", "x", false, true],
    ["Facebook's short video domain", "https://fb.watch/xyz/", "facebook", false, true],
    ["one trailing dot on the host", "https://vimeo.com./123", "vimeo", false, true],
    ["two trailing dots on the host", "https://vimeo.com../123", null, false, false],
    ["a look-alike without the dot", "https://notvimeo.com/1", null, false, false],
    ["upper-case host", "HTTPS://WWW.TIKTOK.COM/@a/video/1", "tiktok", false, true],
    ["a scheme other than http", "ftp://youtube.com/watch?v=a", null, false, false],
    ["a refused course site", "https://www.udemy.com/course/x", null, true, false],
    ["a sub-domain of a refused site", "https://pay.hotmart.com/x", null, true, false],
    ["Kiwify's Brazilian domain", "https://app.kiwify.com.br/x", null, true, false],
    ["only ending with a refused name", "https://myudemy.com/x", null, false, false],
    ["not a link", "cats playing piano", null, false, false],
  ])("%s", (_label, link, site, blocked, supported) => {
    expect(classifySite(link)).toBe(site);
    expect(isBlockedLink(link)).toBe(blocked);
    expect(isSupportedLink(link)).toBe(supported);
  });

  it("gives the lower-case host with one trailing dot cut", () => {
    expect(hostOf("https://WWW.YouTube.com./x")).toBe("www.youtube.com");
    expect(hostOf("mailto:a@b.c")).toBeNull();
  });

  it("finds each site once, splitting only at white space", () => {
    expect(
      sitesInText("see https://vimeo.com/1). and\nhttps://youtu.be/a https://vimeo.com/2 https://x.com/a"),
    ).toEqual(["vimeo", "youtube", "x"]);
    expect(sitesInText("https://vimeo.com/1,https://youtu.be/a")).toEqual(["vimeo"]);
  });
});

describe("YouTube rules", () => {
  it.each<[string | null, boolean]>([
    ["PLabc", true],
    ["UUabc", true],
    ["FLabc", true],
    ["olak5uy_x", true],
    [" PLx ", true],
    ["WL", false],
    ["LL", false],
    ["LLx", false],
    ["RDabc", false],
    ["ULabc", false],
    ["TLabc", false],
    ["", false],
    ["   ", false],
    [null, false],
    ["\uFB02abc", false],
  ])("list id %j is real: %s", (id, real) => {
    expect(isRealListId(id)).toBe(real);
  });

  it.each<[string, boolean]>([
    ["https://www.youtube.com/playlist?list=PL1", true],
    ["https://www.youtube.com/playlist?list=", true],
    ["https://www.youtube.com/@someone", true],
    ["https://www.youtube.com/channel/UC1", true],
    ["https://www.youtube.com/watch?v=a&list=PL1", true],
    ["https://www.youtube.com/watch?v=a&list=RD1", false],
    ["https://vimeo.com/playlist?list=PL1", false],
    ["https://youtube.com./playlist?list=PL1", true],
  ])("%s is a playlist link: %s", (link, expected) => {
    expect(isPlaylistLink(link)).toBe(expected);
  });

  it.each<[string, string | null]>([
    ["https://www.youtube.com/watch?v=abc&list=PLx1", "https://www.youtube.com/playlist?list=PLx1"],
    ["https://m.youtube.com/playlist?list=RDmix", "https://www.youtube.com/playlist?list=RDmix"],
    ["https://www.youtube.com/watch?v=abc&list=RDmix", null],
    ["https://www.youtube.com/watch?v=abc", null],
    ["https://www.youtube.com/playlist?list=", "https://www.youtube.com/playlist?list="],
    [
      "https://youtube.com/watch_videos?video_ids=a,%20b,,a,c",
      "https://www.youtube.com/watch_videos?video_ids=a,b,c",
    ],
    ["https://youtube.com/watch_videos?video_ids=", "https://youtube.com/watch_videos?video_ids="],
    [" https://www.youtube.com/@chan ", "https://www.youtube.com/@chan"],
    ["https://vimeo.com/playlist?list=PL1", null],
    ["not a link", null],
    [
      "https://www.youtube.com/playlist?list=PLx%26v%3Dabc",
      "https://www.youtube.com/playlist?list=PLx%26v%3Dabc",
    ],
    [
      "https://youtube.com/watch_videos?video_ids=a%26list%3DPL1,b",
      "https://www.youtube.com/watch_videos?video_ids=a%26list%3DPL1,b",
    ],
  ])("normalizePlaylistUrl(%s)", (link, expected) => {
    expect(normalizePlaylistUrl(link)).toBe(expected);
  });

  it("takes at most 50 distinct watch_videos ids and ignores other paths", () => {
    const ids = Array.from({ length: 60 }, (_, i) => `id${i}`);
    expect(watchVideosIds(`https://youtube.com/watch_videos?video_ids=${ids.join(",")}`)).toEqual(
      ids.slice(0, 50),
    );
    expect(watchVideosIds("https://youtube.com/watch?video_ids=a,b")).toEqual([]);
  });

  it.each<[string, string | null]>([
    ["https://youtu.be/abc?t=1", "abc"],
    ["https://www.youtu.be/abc", "abc"],
    ["https://youtu.be/", null],
    ["https://www.youtube.com/watch?v=abc&v=def", "abc"],
    ["https://www.youtube.com/watch", null],
    ["https://www.youtube.com/shorts/s1", "s1"],
    ["https://www.youtube.com/embed/e1", "e1"],
    ["https://www.youtube.com/live/l1", "l1"],
    ["https://www.youtube.com/shorts", null],
    ["https://www.youtube.com/Shorts/s1", null],
    ["https://www.youtube.com/watch_videos?v=abc", null],
    ["https://www.youtube.com/attribution_link?v=abc", "abc"],
  ])("youtubeVideoId(%s)", (link, expected) => {
    expect(youtubeVideoId(parseLink(link)!)).toBe(expected);
  });

  it.each<[string, string]>([
    ["https://www.youtube.com/watch?v=abc&list=RDmix", "video:abc"],
    ["https://youtu.be/abc", "video:abc"],
    ["https://www.youtube.com/watch?v=abc&list=PL1", "playlist:PL1"],
    ["https://www.youtube.com/playlist?list=RDmix", "playlist:RDmix"],
    ["https://www.youtube.com/watch_videos?video_ids=a,b", "watch_videos:a,b"],
    ["https://www.youtube.com/channel/UC1?list=RDx", "playlist:RDx"],
    ["https://WWW.YouTube.com/@chan#top", "https://youtube.com/@chan"],
    ["not a link", "not a link"],
  ])("canonicalLinkKey(%s)", (link, key) => {
    expect(canonicalLinkKey(link)).toBe(key);
  });

  it("builds playlist links of two to fifty distinct ids", () => {
    expect(buildPlaylistLink(["a", " a ", ""])).toBeNull();
    expect(buildPlaylistLink([" a", "b", "a"])).toBe(
      "https://www.youtube.com/watch_videos?video_ids=a,b",
    );
    const ids = Array.from({ length: 51 }, (_, i) => `v${i}`);
    expect(buildPlaylistLink(ids)).toBe(
      `https://www.youtube.com/watch_videos?video_ids=${ids.slice(0, 50).join(",")}`,
    );
    expect(youtubeThumbnailUrl("abc")).toBe("https://i.ytimg.com/vi/abc/mqdefault.jpg");
  });
});

describe("the paste box", () => {
  it("cuts trailing punctuation from links found in a line", () => {
    expect(linksInLine("(see https://youtu.be/a).; and HTTP://vimeo.com/1,https://x.com/b]")).toEqual([
      "https://youtu.be/a",
      "HTTP://vimeo.com/1",
      "https://x.com/b",
    ]);
  });

  it.each<[string, string, string[], string[], string[]]>([
    // label, text, urls, invalid, queries
    // Words beside a link are its label or a note, never searches of their own.
    [
      "a link between words",
      "cats https://youtu.be/abc). dogs",
      ["https://youtu.be/abc"],
      [],
      [],
    ],
    ["a refused link between words", "see https://udemy.com/c, now", [], ["https://udemy.com/c"], []],
    // The ids of a list are joined by commas: the link keeps them all.
    [
      "a watch_videos link",
      "https://www.youtube.com/watch_videos?video_ids=A,B,C",
      ["https://www.youtube.com/watch_videos?video_ids=A,B,C"],
      [],
      [],
    ],
    [
      "a watch_videos link after a label, ending a sentence",
      "list: https://www.youtube.com/watch_videos?video_ids=A,B,C.",
      ["https://www.youtube.com/watch_videos?video_ids=A,B,C"],
      [],
      [],
    ],
    [
      "a watch_videos link joined by a comma to another link",
      "https://www.youtube.com/watch_videos?video_ids=A,B,HTTPS://vimeo.com/1",
      ["https://www.youtube.com/watch_videos?video_ids=A,B", "HTTPS://vimeo.com/1"],
      [],
      [],
    ],
    ["words without a link", "lofi hip hop", [], [], ["lofi hip hop"]],
    ["words with a comma", "lofi, beats", [], [], ["lofi, beats"]],
    [
      "two links joined by a comma",
      "https://youtu.be/a,https://vimeo.com/1",
      ["https://youtu.be/a", "https://vimeo.com/1"],
      [],
      [],
    ],
    [
      "a short link and a watch link of one video",
      "https://youtu.be/abc\r\nhttps://www.youtube.com/watch?v=abc",
      ["https://youtu.be/abc"],
      [],
      [],
    ],
    [
      "a video in a real list becomes the list",
      "https://www.youtube.com/watch?v=abc&list=PLx",
      ["https://www.youtube.com/playlist?list=PLx"],
      [],
      [],
    ],
    [
      "a video in a mix stays as typed",
      "https://www.youtube.com/watch?v=abc&list=RDx",
      ["https://www.youtube.com/watch?v=abc&list=RDx"],
      [],
      [],
    ],
    [
      "a refused link twice",
      "https://udemy.com/c\nhttps://udemy.com/c",
      [],
      ["https://udemy.com/c"],
      [],
    ],
    ["a lone scheme", "https://", [], ["https://"], []],
    [
      "an unsupported site",
      "https://example.com/v",
      [],
      ["https://example.com/v"],
      [],
    ],
    [
      "pieces that all begin with http",
      "httpfoo httpbar",
      [],
      [],
      ["httpfoo", "httpbar"],
    ],
    ["a lone carriage return does not break", "a\rb", [], [], ["a\rb"]],
    ["blank lines and repeated words", "\n  x  \n\nx\n", [], [], ["x"]],
    [
      "other sites keep their trimmed form",
      "https://vimeo.com/1\nhttps://vimeo.com/1",
      ["https://vimeo.com/1"],
      [],
      [],
    ],
  ])("%s", (_label, text, urls, invalid, queries) => {
    expect(parseLinkInput(text)).toStrictEqual({ urls, invalid, queries });
  });

  it.each<[string, string, string[], string]>([
    [
      "drops refused links and rewrites the box",
      "  lofi  \n\n",
      ["https://udemy.com/x", "https://youtu.be/a"],
      "lofi\nhttps://youtu.be/a",
    ],
    [
      "skips a video the box already holds in another form",
      "https://www.youtube.com/watch?v=a",
      ["https://youtu.be/a", " https://vimeo.com/1 ", "https://vimeo.com/1"],
      "https://www.youtube.com/watch?v=a\nhttps://vimeo.com/1",
    ],
    [
      "keeps duplicates already in the box",
      "https://x.com/a\nhttps://x.com/a",
      ["", "https://example.com/v"],
      "https://x.com/a\nhttps://x.com/a",
    ],
    ["fills an empty box", "", ["https://youtu.be/b"], "https://youtu.be/b"],
  ])("mergeLinksIntoInput %s", (_label, box, links, expected) => {
    expect(mergeLinksIntoInput(box, links)).toBe(expected);
  });

  // What the program puts into the box leaves it ready for the user's next line, so a link
  // typed or pasted after it is never glued onto it.
  it.each([
    ["a merged link", "https://x.com/a", ["https://youtu.be/b"], "https://x.com/a\nhttps://youtu.be/b\n"],
    // Nothing new: the box is left exactly as it is, so the caret stays where the user put it.
    ["a link the box holds already", "https://youtu.be/b", ["https://youtu.be/b"], "https://youtu.be/b"],
    [
      "a link the box holds in another form, beside a note",
      "https://x.com/a\nmy clip https://www.youtube.com/watch?v=b",
      ["https://youtu.be/b"],
      "https://x.com/a\nmy clip https://www.youtube.com/watch?v=b",
    ],
    ["nothing to merge into nothing", "", ["https://example.com/v"], ""],
  ])("mergeLinksIntoBox: %s", (_label, box, links, expected) => {
    expect(mergeLinksIntoBox(box, links)).toBe(expected);
  });

  // A link the clipboard watcher announced is already in the box when the user presses Ctrl+V.
  it.each<[string, string, string, string]>([
    ["a link the box holds", "https://x.com/a\nhttps://youtu.be/b\n", "https://youtu.be/b", ""],
    ["the same video in another form", "https://www.youtube.com/watch?v=b\n", " https://youtu.be/b\n", ""],
    ["a new link", "https://youtu.be/b", "https://x.com/a", "https://x.com/a"],
    ["a held link with words beside it", "https://youtu.be/b\nx", "see https://youtu.be/b\nlofi", "lofi"],
    ["a held link beside a refused one", "https://youtu.be/b", "https://youtu.be/b https://udemy.com/c", "https://youtu.be/b https://udemy.com/c"],
    ["held links joined by a comma", "https://x.com/a\nhttps://youtu.be/b", "https://youtu.be/b, https://x.com/a.", ""],
    ["words without a link", "https://youtu.be/b", "lofi beats", "lofi beats"],
    ["lines, some held", "https://youtu.be/b", "https://youtu.be/b\nhttps://x.com/a\n", "https://x.com/a\n"],
    ["a link twice in one paste", "", "https://x.com/a\nhttps://x.com/a", "https://x.com/a"],
    ["an empty box", "", "  https://x.com/a  ", "  https://x.com/a  "],
  ])("pastedWithoutKnownLinks: %s", (_label, box, pasted, expected) => {
    expect(pastedWithoutKnownLinks(box, pasted)).toBe(expected);
  });

  it.each([
    ["https://x.com/a", "https://x.com/a\n"],
    ["https://x.com/a\n", "https://x.com/a\n"],
    ["", ""],
    ["  ", "  "],
  ])("readyForNextLine(%j)", (box, expected) => {
    expect(readyForNextLine(box)).toBe(expected);
  });
});

// The same table is read by the core's test: the two sets of rules agree on
// every field except where a case gives each side its own answer.
interface SharedAnswers {
  site?: string | null;
  blocked?: boolean;
  youtube?: boolean;
  videoId?: string | null;
  playlist?: boolean;
  ids?: string[];
  kept?: string;
  links?: string[];
}
interface SharedCase extends SharedAnswers {
  link?: string;
  text?: string;
  page?: SharedAnswers;
  core?: SharedAnswers;
}
const shared = JSON.parse(
  readFileSync(new URL("../../../tests/fixtures/links/link_rules.json", import.meta.url), "utf8"),
) as { links: SharedCase[]; texts: SharedCase[] };

function pageAnswers(c: SharedCase): SharedAnswers {
  return { ...c, ...c.page };
}

describe("the link table shared with the core", () => {
  it.each(shared.links.map((c) => [JSON.stringify(c.link), c] as const))("%s", (_name, c) => {
    const link = c.link as string;
    const want = pageAnswers(c);
    const url = parseLink(link);
    if ("site" in want) expect(classifySite(link)).toBe(want.site);
    if ("blocked" in want) expect(isBlockedLink(link)).toBe(want.blocked);
    if ("site" in want || "blocked" in want)
      expect(isSupportedLink(link)).toBe(!isBlockedLink(link) && classifySite(link) !== null);
    if ("youtube" in want) expect(isYoutubeLink(link)).toBe(want.youtube);
    if ("videoId" in want) expect(url ? youtubeVideoId(url) : null).toBe(want.videoId);
    if ("playlist" in want) expect(isPlaylistLink(link)).toBe(want.playlist);
    if ("ids" in want) expect(watchVideosIds(link)).toEqual(want.ids);
    if ("kept" in want) expect(normalizePlaylistUrl(link) ?? link.trim()).toBe(want.kept);
  });

  it.each(shared.texts.map((c) => [JSON.stringify(c.text), c] as const))("%s", (_name, c) => {
    expect(parseLinkInput(c.text as string).urls).toEqual(pageAnswers(c).links);
  });
});
