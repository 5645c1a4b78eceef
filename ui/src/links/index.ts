// The page's link rules: sorting the paste box into links, refused links and search words,
// site badges, duplicate detection and the YouTube links the page builds. The domain data is
// the same file the core embeds, so both sides always know the same sites.
import siteData from "../../../config/sites.json";

export type SiteKey = "youtube" | "vimeo" | "tiktok" | "x" | "instagram" | "facebook";

interface SiteEntry {
  key: string;
  name: string;
  domains: string[];
}

const sites = siteData.sites as SiteEntry[];

/** Display names of the supported sites, in detection order. */
export const siteNames: Readonly<Record<SiteKey, string>> = Object.freeze(
  Object.fromEntries(sites.map((s) => [s.key, s.name])) as Record<SiteKey, string>,
);

/** The domains of each site, tried in this order. */
export const siteDomains: ReadonlyArray<readonly [SiteKey, readonly string[]]> = Object.freeze(
  sites.map((s) => [s.key as SiteKey, Object.freeze([...s.domains])] as const),
);

export const blockedDomains: readonly string[] = Object.freeze([...siteData.blockedDomains]);
export const youtubeHosts: readonly string[] = Object.freeze([...siteData.youtubeHosts]);

const CANONICAL_HOST = siteData.youtube.canonicalHost;
const SHORT_LINK_DOMAIN = siteData.youtube.shortLinkDomain;
const THUMBNAIL_HOST = siteData.youtube.thumbnailHost;

export const maxPlaylistIds = 50;

/**
 * "http://" or "https://" in any case, up to white space or a comma that starts the next
 * link. Other commas belong to the link: a watch_videos list joins its ids with them.
 */
export const linkPattern = /https?:\/\/(?:[^\p{White_Space},]|,(?!https?:\/\/))+/iu;
// The searching copy: a global expression keeps state between calls, so it stays private.
const LINKS = new RegExp(linkPattern.source, "giu");

const TRAILING_PUNCTUATION = /[)\].,;]+$/u;
const WHITE_SPACE_RUN = /\p{White_Space}+/u;
const COMMA_OR_SPACE_RUN = /[,\p{White_Space}]+/u;

function trim(text: string): string {
  return text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
}

// ASCII only: Unicode case mapping would turn some letters into ASCII prefixes.
function asciiUpper(text: string): string {
  return text.replace(/[a-z]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 32));
}

function asciiLower(text: string): string {
  return text.replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32));
}

function cutTrailingPunctuation(text: string): string {
  return text.replace(TRAILING_PUNCTUATION, "");
}

function isHttpScheme(url: URL): boolean {
  return url.protocol === "http:" || url.protocol === "https:";
}

function firstQueryValue(url: URL, key: string): string | null {
  return url.searchParams.get(key);
}

function pathSegments(url: URL): string[] {
  return url.pathname.split("/").filter((segment) => segment !== "");
}

// As in the core, a link that other URL readers (yt-dlp among them) would
// give a different host counts as having none: one with user information, a
// backslash before its path, or a control character.
const CONTROL_CHARACTER = /[\u0000-\u001F\u007F]/u;
const BACKSLASH_BEFORE_PATH = /^[a-z][a-z0-9+.-]*:(?:[/\\]*\\|[/\\]*[^/?#\\]*\\)/iu;

function hasTrustedHost(url: URL, text: string): boolean {
  if (url.username !== "" || url.password !== "") return false;
  const trimmed = trim(text);
  return !CONTROL_CHARACTER.test(trimmed) && !BACKSLASH_BEFORE_PATH.test(trimmed);
}

function cutOneTrailingDot(host: string): string {
  return host.endsWith(".") ? host.slice(0, -1) : host;
}

// Hosts and sites.

export function hostOf(text: string): string | null {
  const url = parseLink(text);
  if (!url || !isHttpScheme(url) || !hasTrustedHost(url, text)) return null;
  return cutOneTrailingDot(asciiLower(url.hostname));
}

export function hostMatches(host: string, domain: string): boolean {
  return host === domain || host.endsWith(`.${domain}`);
}

export function classifySite(text: string): SiteKey | null {
  const host = hostOf(text);
  if (!host) return null;
  for (const [key, domains] of siteDomains) {
    if (domains.some((domain) => hostMatches(host, domain))) return key;
  }
  return null;
}

export function isBlockedLink(text: string): boolean {
  const host = hostOf(text);
  return host !== null && blockedDomains.some((domain) => hostMatches(host, domain));
}

export function isSupportedLink(text: string): boolean {
  return !isBlockedLink(text) && classifySite(text) !== null;
}

/** The sites mentioned in a text, each once, in first-seen order. */
export function sitesInText(text: string): SiteKey[] {
  const found: SiteKey[] = [];
  for (const piece of text.split(WHITE_SPACE_RUN)) {
    const site = classifySite(cutTrailingPunctuation(piece));
    if (site && !found.includes(site)) found.push(site);
  }
  return found;
}

// YouTube links.

export function parseLink(text: string): URL | null {
  const trimmed = trim(text);
  if (trimmed === "") return null;
  try {
    return new URL(trimmed);
  } catch {
    return null;
  }
}

export function isYoutubeHost(host: string): boolean {
  return youtubeHosts.includes(cutOneTrailingDot(asciiLower(host)));
}

export function isYoutubeLink(text: string): boolean {
  const url = parseLink(text);
  return (
    url !== null && isHttpScheme(url) && hasTrustedHost(url, text) && isYoutubeHost(url.hostname)
  );
}

/** Whether a list id names a real playlist rather than a mix, the watch-later list or likes. */
export function isRealListId(id: string | null | undefined): boolean {
  if (id === null || id === undefined) return false;
  const upper = asciiUpper(trim(id));
  if (upper === "" || upper === "WL" || upper === "LL") return false;
  if (["RD", "UL", "TL"].some((prefix) => upper.startsWith(prefix))) return false;
  return ["PL", "UU", "FL", "OLAK"].some((prefix) => upper.startsWith(prefix));
}

function isPlaylistPath(url: URL): boolean {
  const path = asciiLower(url.pathname);
  return (
    ["/playlist", "/watch_videos", "/channel/", "/c/"].some((part) => path.includes(part)) ||
    path.startsWith("/@")
  );
}

export function isPlaylistLink(text: string): boolean {
  const url = parseLink(text);
  if (!url || !isYoutubeLink(text)) return false;
  return isPlaylistPath(url) || isRealListId(firstQueryValue(url, "list"));
}

export function watchVideosIds(text: string): string[] {
  const url = parseLink(text);
  if (!url || !asciiLower(url.pathname).includes("/watch_videos")) return [];
  return distinctIds((firstQueryValue(url, "video_ids") ?? "").split(","));
}

function distinctIds(ids: readonly string[]): string[] {
  const taken: string[] = [];
  for (const raw of ids) {
    if (taken.length >= maxPlaylistIds) break;
    const id = trim(raw);
    if (id !== "" && !taken.includes(id)) taken.push(id);
  }
  return taken;
}

// Inserted values are form-encoded, as the core does: a decoded "%26list%3D"
// would otherwise turn into a query of its own on the next reading.
function formEncode(value: string): string {
  return new URLSearchParams([["", value]]).toString().slice(1);
}

/** The YouTube playlist page of a list id. */
export function playlistLink(listId: string): string {
  return `https://${CANONICAL_HOST}/playlist?list=${formEncode(listId)}`;
}

function watchVideosLink(ids: readonly string[]): string {
  return `https://${CANONICAL_HOST}/watch_videos?video_ids=${ids.map(formEncode).join(",")}`;
}

/** The canonical form of a YouTube playlist-like link, or null when it is not one. */
export function normalizePlaylistUrl(text: string): string | null {
  const trimmed = trim(text);
  const url = parseLink(trimmed);
  if (!url || !isYoutubeLink(trimmed)) return null;
  const path = asciiLower(url.pathname);
  if (path.includes("/watch_videos")) {
    const ids = watchVideosIds(trimmed);
    if (ids.length > 0) return watchVideosLink(ids);
  }
  const list = firstQueryValue(url, "list") ?? "";
  if (path.includes("/playlist") && list !== "") return playlistLink(list);
  if (isRealListId(list)) return playlistLink(list);
  if (isPlaylistLink(trimmed)) return trimmed;
  return null;
}

export function youtubeVideoId(url: URL): string | null {
  if (url.username !== "" || url.password !== "") return null;
  const host = asciiLower(url.hostname);
  const segments = pathSegments(url);
  if ((host.startsWith("www.") ? host.slice(4) : host) === SHORT_LINK_DOMAIN) {
    return segments[0] ?? null;
  }
  switch (segments[0]) {
    case "watch_videos":
      return null;
    case "watch":
      return firstQueryValue(url, "v");
    case "shorts":
    case "embed":
    case "live":
      return segments[1] ?? null;
    default:
      return firstQueryValue(url, "v");
  }
}

/** The key under which two spellings of the same YouTube video or playlist count as one. */
export function canonicalLinkKey(text: string): string {
  const url = parseLink(text);
  if (!url) return trim(text);
  const ids = watchVideosIds(text);
  if (ids.length > 0) return `watch_videos:${ids.join(",")}`;
  const list = firstQueryValue(url, "list") ?? "";
  if (isRealListId(list)) return `playlist:${list}`;
  if (asciiLower(url.pathname).includes("/playlist") && list !== "") return `playlist:${list}`;
  const videoId = youtubeVideoId(url);
  if (videoId) return `video:${videoId}`;
  if (isPlaylistLink(text) && list !== "") return `playlist:${list}`;
  url.hash = "";
  const host = asciiLower(url.hostname);
  if (host.startsWith("www.")) url.hostname = host.slice(4);
  else url.hostname = host;
  return url.href;
}

/** A link that plays the given videos as one list, or null for fewer than two distinct ids. */
export function buildPlaylistLink(ids: readonly string[]): string | null {
  const taken = distinctIds(ids);
  return taken.length < 2 ? null : watchVideosLink(taken);
}

export function youtubeThumbnailUrl(id: string): string {
  return `https://${THUMBNAIL_HOST}/vi/${id}/mqdefault.jpg`;
}

// The paste box.

export function isHttpLink(text: string): boolean {
  return /^https?:\/\//i.test(trim(text));
}

export function linksInLine(line: string): string[] {
  return Array.from(line.matchAll(LINKS), (m) => cutTrailingPunctuation(m[0]));
}

export interface ParsedLinkInput {
  urls: string[];
  invalid: string[];
  queries: string[];
}

function splitPieces(text: string): string[] {
  return text.split(COMMA_OR_SPACE_RUN).filter((piece) => piece !== "");
}

/** Sorts the paste box's text into supported links, refused links and search texts. */
export function parseLinkInput(text: string): ParsedLinkInput {
  const result: ParsedLinkInput = { urls: [], invalid: [], queries: [] };
  const seen = new Set<string>();
  const take = (list: string[], key: string, value: string) => {
    if (seen.has(key)) return;
    seen.add(key);
    list.push(value);
  };
  const addParsedItem = (item: string) => {
    if (item === "") return;
    if (!isHttpLink(item)) {
      take(result.queries, item, item);
    } else if (!isSupportedLink(item)) {
      take(result.invalid, item, item);
    } else if (!isYoutubeLink(item)) {
      const trimmed = trim(item);
      take(result.urls, trimmed, trimmed);
    } else {
      const keep = normalizePlaylistUrl(item) ?? item;
      take(result.urls, canonicalLinkKey(keep), keep);
    }
  };

  for (const rawLine of text.split("\n")) {
    const line = trim(rawLine);
    if (line === "") continue;
    const links = linksInLine(line);
    if (links.length > 0) {
      // Words beside a link are a label or a note, not a search the user asked for.
      links.forEach(addParsedItem);
      continue;
    }
    const pieces = splitPieces(line);
    if (pieces.length > 1 && pieces.every((piece) => piece.startsWith("http"))) {
      pieces.forEach(addParsedItem);
    } else {
      addParsedItem(line);
    }
  }
  return result;
}

function mergeKey(link: string): string {
  return isYoutubeLink(link) ? canonicalLinkKey(link) : link;
}

/**
 * Appends the supported links that the box does not hold yet. The box is rewritten: lines
 * trimmed, empty lines dropped, line feeds between them.
 */
export function mergeLinksIntoInput(text: string, links: readonly string[]): string {
  const lines = text
    .split("\n")
    .map(trim)
    .filter((line) => line !== "");
  return [...lines, ...linksMissingFrom(text, links)].join("\n");
}

/** The supported links of `links` that the box does not hold yet, each once, trimmed. */
export function linksMissingFrom(text: string, links: readonly string[]): string[] {
  const seen = new Set<string>();
  for (const line of text.split("\n").map(trim)) {
    if (line === "") continue;
    seen.add(mergeKey(line));
    // A link with a label or a note beside it on its line is in the box all the same.
    for (const link of linksInLine(line)) seen.add(mergeKey(link));
  }
  const added: string[] = [];
  for (const raw of links) {
    const link = trim(raw);
    if (link === "" || !isSupportedLink(link)) continue;
    const key = mergeKey(link);
    if (seen.has(key)) continue;
    seen.add(key);
    added.push(link);
  }
  return added;
}

/**
 * The paste box after the program put links into it: merged as `mergeLinksIntoInput` does,
 * and ending with a line feed, so that what the user types or pastes next starts a line of
 * its own instead of running on from the last link. When every link is there already the
 * box stays exactly as it is, so the user's text and caret are left alone.
 */
export function mergeLinksIntoBox(text: string, links: readonly string[]): string {
  if (linksMissingFrom(text, links).length === 0) return text;
  return readyForNextLine(mergeLinksIntoInput(text, links));
}

/**
 * What a paste adds to the box: the pasted text without the lines whose links the box holds
 * already, so a link copied and announced by the clipboard watcher is never in the box twice.
 * A line that holds a new link, a refused one or no link at all goes in as the user pasted
 * it. The whole text when nothing of it was in the box.
 */
export function pastedWithoutKnownLinks(box: string, pasted: string): string {
  const lines = pasted.split("\n");
  const kept: string[] = [];
  let dropped = false;
  let held = box;
  for (const line of lines) {
    // Words beside a link are its label, never a search: a line whose links are all held
    // adds nothing but a second copy of them.
    const links = linksInLine(trim(line));
    if (links.length > 0 && links.every(isSupportedLink) && linksMissingFrom(held, links).length === 0) {
      dropped = true;
      continue;
    }
    kept.push(line);
    held = `${held}\n${line}`;
  }
  return dropped ? kept.join("\n") : pasted;
}

/** The box's text ending with a line feed; a box holding nothing stays as it is. */
export function readyForNextLine(text: string): string {
  if (text.trim() === "" || text.endsWith("\n")) return text;
  return `${text}\n`;
}
