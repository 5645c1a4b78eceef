import type { TextKey } from "../texts";

/** The text key shown for a refused deep link; unknown and missing reasons read as malformed. */
export function deepLinkReasonKey(reason: string | null | undefined): TextKey {
  switch (reason) {
    case "too_long":
      return "deepLinkTooLong";
    case "missing_url":
      return "deepLinkMissing";
    case "not_http":
      return "deepLinkNotHttp";
    case "blocked":
      return "deepLinkBlocked";
    case "unsupported":
      return "deepLinkUnsupported";
    default:
      return "deepLinkMalformed";
  }
}
