// The policy the desktop host sends with every page file. The test server sends the same text
// so the built page is checked under the rules it ships with: no development-server sources,
// local media only through the asset scheme, and no base or form targets.
export const PAGE_CSP = [
  "default-src 'self'",
  "img-src 'self' https: data: blob:",
  "style-src 'self' 'unsafe-inline'",
  "media-src 'self' asset: asset://localhost blob:",
  "connect-src 'self'",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");
