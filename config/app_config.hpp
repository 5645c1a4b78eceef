#pragma once
// The built-in configuration: identity, the main window, the page's security
// policy, the schemes the page is served on, deep links and the update
// source. Fixed at build time; nothing reads it from disk.

#include <array>
#include <string_view>

#ifndef HALVEXA_VERSION
#error "HALVEXA_VERSION comes from the build (the VERSION file)"
#endif

namespace halvexa::config {

inline constexpr std::string_view kProductName = "Halvexa";
// From the VERSION file at the root, through the build.
inline constexpr std::string_view kVersion = HALVEXA_VERSION;
// The per-user folders' name.
inline constexpr std::string_view kIdentifier = "com.halvexa.app";
// The executable's and the icon's name.
inline constexpr std::string_view kPackageName = "halvexa";

struct WindowConfig {
  std::string_view label;
  std::string_view page;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool center;
};

inline constexpr WindowConfig kMainWindow{"main", "index.html", kProductName, 860,
                                          560,    740,          480,          true};

// The page is served from a scheme of our own; its one origin is
// kPageOrigin. The deep-link scheme is a different one.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "app://localhost";
inline constexpr std::string_view kStartUrl = "app://localhost/index.html";

// Local files the user picked are served on this scheme, only while in scope.
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";

inline constexpr std::string_view kDeepLinkScheme = "halvexa";

// Sent as a response header with every page file. Commands travel over a
// script message channel that the policy does not govern, so connections
// stay within the page's own origin; no development-server sources ship.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "img-src 'self' https: data: blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "media-src 'self' asset: asset://localhost blob:; "
    "connect-src 'self' asset: asset://localhost; "
    "base-uri 'none'; "
    "form-action 'none'";

// The update source. The endpoint's host and the signing key are supplied
// when the program is built (HALVEXA_UPDATE_ENDPOINT, HALVEXA_UPDATE_PUBKEY);
// a build without a key has no automatic updates.
#ifndef HALVEXA_UPDATE_ENDPOINT
#define HALVEXA_UPDATE_ENDPOINT ""
#endif
#ifndef HALVEXA_UPDATE_PUBKEY
#define HALVEXA_UPDATE_PUBKEY ""
#endif
inline constexpr std::string_view kUpdateEndpoint = HALVEXA_UPDATE_ENDPOINT;
inline constexpr std::string_view kUpdatePubkey = HALVEXA_UPDATE_PUBKEY;

// The framework commands the page may call, besides every application
// command: event subscriptions and the opener for web, mail and telephone
// addresses. Nothing else of the framework is reachable from the page.
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kOpenerOpenUrl = "plugin:opener|open_url";
inline constexpr std::array<std::string_view, 3> kGrantedFrameworkCommands = {
    kEventListen, kEventUnlisten, kOpenerOpenUrl};

// Address schemes the opener hands to the system.
inline constexpr std::array<std::string_view, 4> kOpenerSchemes = {"http", "https", "mailto",
                                                                   "tel"};

}  // namespace halvexa::config
