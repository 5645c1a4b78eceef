/*
 * Checks the rules for what the page may ask for: command names, addresses to open, the origin of
 * the page and event names. Each test runs tables of accepted and rejected inputs through one
 * function, with near misses beside the valid forms.
 */
#include "commands/permissions.hpp"

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"

namespace halvexa::commands {
namespace {

TEST(Permissions, Grants) {
  CommandTable table;
  table.add("get_settings", CommandKind::Sync, [](const Call&) { return Answer::null(); });
  struct Case {
    const char* name;
    CallGrant grant;
  };
  // Names are compared whole and by case, so a trailing blank turns a granted plugin call into a
  // refused one. Names with the plugin prefix end as Framework or Refused; others that the table
  // lacks are Unknown.
  const Case cases[] = {
      {"get_settings", CallGrant::Application},
      {"plugin:event|listen", CallGrant::Framework},
      {"plugin:event|unlisten", CallGrant::Framework},
      {"plugin:opener|open_url", CallGrant::Framework},
      {"plugin:event|emit", CallGrant::Refused},
      {"plugin:updater|install", CallGrant::Refused},
      {"plugin:opener|open_path", CallGrant::Refused},
      {"plugin:event|listen ", CallGrant::Refused},
      {"GET_SETTINGS", CallGrant::Unknown},
      {"", CallGrant::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(grant_for(table, c.name), c.grant) << c.name;
}

TEST(Permissions, OpenerSchemes) {
  for (const char* ok : {"https://example.com/about", "http://example.com", "HTTPS://x.org",
                         "mailto:someone@example.com", "tel:+5511999999999"})
    EXPECT_TRUE(opener_url_allowed(ok)) << ok;
  for (const char* bad :
       {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com", "/usr/bin/xterm",
        "https:///etc", "mailto:", "", "smb://host/share", "app://localhost/index.html"})
    EXPECT_FALSE(opener_url_allowed(bad)) << bad;
}

TEST(Permissions, PageOrigin) {
  for (const char* ok : {"app://localhost", "app://localhost/", "app://localhost/index.html#x"})
    EXPECT_TRUE(is_page_origin(ok)) << ok;
  // A plain prefix comparison would accept the first two, where the host goes on or a port
  // follows.
  for (const char* bad : {"app://localhost.evil/", "app://localhost:8080/", "http://localhost/",
                          "app://other/", "about:blank", "file:///index.html"})
    EXPECT_FALSE(is_page_origin(bad)) << bad;
}

TEST(Permissions, EventNames) {
  for (const char* ok : {"download://progress", "app-update://progress", "log://message", "a_b"})
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  // Blanks, quotes, line breaks and bytes outside ASCII are rejected.
  for (const char* bad : {"", "a b", "x\"y", "ev\n", "caf\xC3\xA9"})
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

}  // namespace
}  // namespace halvexa::commands
