/*
 * Pins the JSON text of the watch records: saved watches are read and written back, a watch
 * request is read from an already parsed value, and a payload is written out. The reader tables
 * use an empty error string to mean that the read must succeed. Written text is compared whole, so
 * key order, nulls and indentation are all part of what must stay stable.
 */
#include "watch/watch_records.hpp"

#include <gtest/gtest.h>

namespace halvexa {
namespace {

// Leaves out seenIds, lastChecked, outputDir and paused, so reading it shows that those four keys
// may be absent.
constexpr std::string_view kMinimal =
    R"({"id":"PL1","title":"Mix","url":"https://v.example/list=PL1","autoDownload":true,)"
    R"("format":"mp4","quality":"best"})";

TEST(WatchedPlaylist, MinimalReadsFallbacksAndWritesAllTenKeys) {
  auto store = read_saved_watches("[" + std::string(kMinimal) + "]");
  ASSERT_TRUE(store.ok());
  ASSERT_EQ(store->items.size(), 1u);
  const WatchedPlaylist& p = store->items[0];
  EXPECT_TRUE(p.seenIds.empty());
  EXPECT_FALSE(p.lastChecked || p.outputDir || p.paused);
  // Fallback values are written out as [], null and false instead of being dropped.
  EXPECT_EQ(serialize_watched_playlist(p),
            R"({"id":"PL1","title":"Mix","url":"https://v.example/list=PL1","seenIds":[],)"
            R"("autoDownload":true,"format":"mp4","quality":"best","lastChecked":null,)"
            R"("outputDir":null,"paused":false})");
  EXPECT_EQ(serialize_watched_playlists({}), "[]");
}

TEST(SavedWatches, Forms) {
  const std::string item = std::string(kMinimal);
  // Apart from the repeated id this entry has the same six keys as kMinimal, so the repeat alone
  // must cause the refusal.
  const std::string with_dup = R"({"id":"a","id":"b","title":"t","url":"u","autoDownload":false,)"
                               R"("format":"mp3","quality":"best"})";
  struct Case {
    std::string text;
    bool paused;
    size_t items;
    std::string error;  // "" when read
  };
  // The array form carries no store flag, hence paused is false, and two entries with the same id
  // are both kept. In the object form either key may be missing and an unknown key is skipped, but
  // a null paused is refused rather than read as false. A fault inside one entry fails the whole
  // read.
  const Case cases[] = {
      {"[]", false, 0, ""},
      {"[" + item + "," + item + "]", false, 2, ""},
      {"{}", false, 0, ""},
      {R"( {"paused":true} )", true, 0, ""},
      {R"({"items":[)" + item + R"(],"paused":true,"other":[1]})", true, 1, ""},
      {"null", false, 0, std::string(kSavedWatchesMismatch)},
      {R"({"paused":null,"items":[]})", false, 0, std::string(kSavedWatchesMismatch)},
      {"[" + with_dup + "]", false, 0, std::string(kSavedWatchesMismatch)},
      {R"({"items":[{"id":"x"}]})", false, 0, std::string(kSavedWatchesMismatch)},
      {R"({"paused":false,"paused":true})", false, 0, std::string(kSavedWatchesMismatch)},
  };
  for (const auto& c : cases) {
    auto r = read_saved_watches(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().detail;
      EXPECT_EQ(r->paused, c.paused) << c.text;
      EXPECT_EQ(r->items.size(), c.items) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().kind, ErrorKind::Json);
      EXPECT_EQ(r.error().detail, c.error) << c.text;
    }
  }
  // These fail as JSON syntax: no text, an unclosed array, text after a complete value, and a
  // leading byte order mark.
  for (std::string_view broken : {"", "[", "{\"paused\":false} x", "\xEF\xBB\xBF[]"}) {
    auto r = read_saved_watches(broken);
    ASSERT_FALSE(r.ok()) << broken;
    EXPECT_EQ(app_error_message(r.error()), "Could not read video information.");
  }
}

TEST(SavedWatches, PrettyFileFormRoundTrips) {
  EXPECT_EQ(serialize_watch_store_pretty({}), "{\n  \"paused\": false,\n  \"items\": []\n}");
  // Filled by position, so the values must follow the field order of the structs.
  WatchStore store{true,
                   {{"PL1",
                     "Mix",
                     "u",
                     {"a", "b"},
                     false,
                     "mp3",
                     "best",
                     "2026-01-02T03:04:05+01:00",
                     std::nullopt,
                     true}}};
  const std::string text = serialize_watch_store_pretty(store);
  EXPECT_EQ(text, R"({
  "paused": true,
  "items": [
    {
      "id": "PL1",
      "title": "Mix",
      "url": "u",
      "seenIds": [
        "a",
        "b"
      ],
      "autoDownload": false,
      "format": "mp3",
      "quality": "best",
      "lastChecked": "2026-01-02T03:04:05+01:00",
      "outputDir": null,
      "paused": true
    }
  ]
})");
  EXPECT_EQ(*read_saved_watches(text), store);
}

TEST(WatchPlaylistRequest, Reader) {
  struct Case {
    std::string text;
    std::string error;  // "" when read
  };
  // An array is read by position and needs exactly seven elements. The object with videoIds [1]
  // also lacks autoDownload, format and quality, yet the type error is the one reported.
  const Case cases[] = {
      {R"({"id":"PL","title":"t","url":"u","videoIds":["a"],"autoDownload":true,"format":"mp4",)"
       R"("quality":"720","more":null})",
       ""},
      {R"(["PL","t","u",[],false,"mp3","best"])", ""},
      {R"(["PL","t","u",[],false,"mp3"])",
       "invalid length 6, expected struct WatchPlaylistRequest with 7 elements"},
      {R"(["PL","t","u",[],false,"mp3","best",1])",
       "invalid length 8, expected fewer elements in array"},
      {R"({"id":"PL","title":"t","url":"u","autoDownload":true,"format":"mp4","quality":"720"})",
       "missing field `videoIds`"},
      {R"({"id":"PL","title":"t","url":"u","videoIds":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"("PL")", "invalid type: string \"PL\", expected struct WatchPlaylistRequest"},
  };
  for (const auto& c : cases) {
    // Parsing has to succeed in each case, so the compared error comes from the visitor and not
    // from the parser.
    auto value = json::parse(c.text, {json::Duplicates::LastWins});
    ASSERT_TRUE(value.ok()) << c.text;
    auto r = visit_watch_playlist_request(*value);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().detail;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().detail, c.error);
    }
  }
}

TEST(WatchNewPayload, WritesThePlaylistAfterTheCheck) {
  WatchNewPayload watch;
  // videos is left unset and must still be written as an empty array.
  watch.playlist = {"PL1", "Mix", "u", {"a"}, true, "mp3", "best", std::nullopt, "/d", false};
  watch.autoQueued = true;
  EXPECT_EQ(json::to_json(watch),
            R"({"playlist":{"id":"PL1","title":"Mix","url":"u","seenIds":["a"],)"
            R"("autoDownload":true,"format":"mp3","quality":"best","lastChecked":null,)"
            R"("outputDir":"/d","paused":false},"videos":[],"autoQueued":true})");
}

}  // namespace
}  // namespace halvexa
