/*
 * Checks how JSON printed by yt-dlp, or just a video id, becomes VideoItem records and an optional
 * playlist summary. Small literals pin single rules for YouTube entries, audio tracks and heights;
 * fixture files then send whole dumps through the same parsers. The helpers turn text into values
 * first, and report bad input as a failure while letting the test go on. Much of it is about which
 * key wins when another is missing, null or blank, and the answer differs between YouTube entries
 * and posts of other sites.
 */
#include "downloader/metadata/parse.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace halvexa {
namespace {

// Uses EXPECT because an ASSERT can't be used in a function that returns a value. Bad text is
// reported and a default value returned.
json::Value parse_one(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

std::vector<json::Value> fixture_lines(const std::string& name) {
  std::ifstream in(std::string(HALVEXA_FIXTURES_DIR) + "/ytdlp/" + name, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration. A file that can't be opened gives an empty string, which the check on out reports
  // by name.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<json::Value> out;
  // Each line is parsed as a value of its own, so a fixture must keep one JSON value on one line,
  // even in the .json files.
  for (auto line : text::lines(all))
    if (!line.empty()) out.push_back(parse_one(line));
  EXPECT_FALSE(out.empty()) << name;
  return out;
}

// Leaves the three optional arguments empty, so what a test sees comes from the JSON or from the
// source link, the last resort for an entry without a usable link.
VideoItem entry(std::string_view text, std::string_view source = "https://src.example/x") {
  return parse_youtube_entry(parse_one(text), std::nullopt, std::nullopt, std::nullopt, source);
}

const std::string kWatch = "https://www.youtube.com/watch?v=";
const std::string kThumb = "https://i.ytimg.com/vi/";

// The link is picked in steps: a YouTube page as given, else the watch link of the id, else the
// page itself, else the source link. "abc" under "url" is no link, so the id decides.
TEST(ParseYoutubeEntry, LinksThumbnailsAndAvailability) {
  // A flat entry that carries the bare id under "url".
  auto flat = entry(R"({"id":"abc","url":"abc"})");
  EXPECT_EQ(flat.url, kWatch + "abc");
  EXPECT_EQ(flat.webpageUrl, kWatch + "abc");
  EXPECT_EQ(flat.thumbnail, kThumb + "abc/mqdefault.jpg");
  EXPECT_TRUE(flat.available);
  EXPECT_TRUE(flat.selected);
  EXPECT_EQ(flat.title, "Untitled");

  // A page that is not on YouTube: the watch link of the id, or the page without an id.
  EXPECT_EQ(entry(R"({"id":"abc","webpage_url":"https://other.example/v"})").url, kWatch + "abc");
  auto no_id = entry(R"({"webpage_url":"https://other.example/v"})");
  EXPECT_EQ(no_id.url, "https://other.example/v");
  EXPECT_FALSE(no_id.available);
  // Without an id the record still needs one that is unique, so it gets a UUID; no thumbnail
  // address can be made from that.
  EXPECT_TRUE(is_uuid_text(no_id.id));
  EXPECT_EQ(no_id.thumbnail, std::nullopt);

  // A null webpage_url hides url.
  EXPECT_EQ(entry(R"({"id":"abc","webpage_url":null,"url":"https://youtu.be/zzz"})").url,
            kWatch + "abc");
  // Without an id to build from, the null key leads straight to the source link; the youtu.be link
  // under "url" is not tried.
  EXPECT_EQ(entry(R"({"webpage_url":null,"url":"https://youtu.be/zzz"})").url,
            "https://src.example/x");

  // The bracketed titles mark an entry as unavailable, which also deselects it. Title and watch
  // link are kept, so the list can still show what is missing.
  auto priv = entry(R"({"id":"p1","title":"[Private video]"})");
  EXPECT_FALSE(priv.available);
  EXPECT_FALSE(priv.selected);
  EXPECT_EQ(priv.unavailableReason, "Video unavailable");
  EXPECT_EQ(priv.title, "[Private video]");
  EXPECT_EQ(priv.url, kWatch + "p1");
  EXPECT_FALSE(entry(R"({"id":"d","title":"[Deleted video]"})").available);
  EXPECT_FALSE(entry(R"({"id":"u","availability":"unavailable"})").available);
  // Needing a sign-in does not make a video unavailable.
  EXPECT_TRUE(entry(R"({"id":"u","availability":"needs_auth"})").available);

  // "Untitled" stands in for a missing title, not for an empty one.
  EXPECT_EQ(entry(R"({"id":"e","title":""})").title, "");
  // Presence decides here too: a null uploader ends the search, and "channel" is read just when
  // the uploader key is absent.
  EXPECT_EQ(entry(R"({"id":"e","uploader":null,"channel":"C"})").uploader, std::nullopt);
  EXPECT_EQ(entry(R"({"id":"e","channel":"C"})").uploader, "C");

  // Not an object: an unavailable record with the source link.
  auto odd = entry(R"("just text")");
  EXPECT_FALSE(odd.available);
  EXPECT_EQ(odd.url, "https://src.example/x");
}

TEST(ParseYoutubeEntry, PlaylistFields) {
  struct Case {
    const char* index;
    std::optional<int64_t> want;
  };
  // Fractions are cut off before the check for at least 1, so 2.9 gives 2 while 0.5 becomes 0 and
  // is dropped. Numbers too large for int64_t stop at INT64_MAX. The quoted "3" is text and is not
  // converted.
  const Case cases[] = {{"2.9", 2},
                        {"3", 3},
                        {"0", std::nullopt},
                        {"-1", std::nullopt},
                        {"0.5", std::nullopt},
                        {"\"3\"", std::nullopt},
                        {"18446744073709551615", INT64_MAX},
                        {"1e300", INT64_MAX}};
  for (const auto& c : cases) {
    // The index is pasted in as raw JSON, which is why the string case carries its own quotes.
    auto v = entry(std::string(R"({"id":"a","playlist_index":)") + c.index + "}");
    EXPECT_EQ(v.playlistIndex, c.want) << c.index;
  }
  // Values are trimmed before they are judged, so " n/a " counts as no title and "  PL1 " loses
  // its spaces.
  auto v = entry(R"({"id":"a","playlist_id":"  PL1 ","playlist_title":" n/a ","playlist":"X"})");
  EXPECT_EQ(v.playlistId, "PL1");
  EXPECT_EQ(v.playlistTitle, std::nullopt);  // a present key that fails ends the search
  EXPECT_EQ(entry(R"({"id":"a","playlist":"  Trips "})").playlistTitle, "Trips");
  EXPECT_EQ(entry(R"({"id":"a","playlist_id":"  "})").playlistId, std::nullopt);
}

// A format counts as sound when acodec is present and neither empty nor "none". Languages are
// compared without regard to case and give one track each, sorted by code: pt-BR, de, en comes out
// as de, en, pt-BR. The label is the cleaned note, else the table's name for the part before the
// first dash, else the code itself, as for "fil".
TEST(AudioLanguages, TracksFromFormats) {
  struct Case {
    const char* formats;
    std::vector<AudioTrack> want;
  };
  // The zh-Hant case needs the R"j( delimiter because its note ends in a bracket followed by a
  // quote, which would close a plain raw string. In the DRC cases the plain format supplies both
  // spelling and label, so "DE" replaces "de"; among plain formats the first wins. A language with
  // nothing but DRC formats is still listed, with the mark taken off.
  const Case cases[] = {
      {R"([{"acodec":"none","language":"en"},{"acodec":"","language":"fr"},{"language":"de"}])",
       {}},
      {R"([{"acodec":"opus","language":" en-US ","format_note":""}])", {{"en-US", "English"}}},
      {R"([{"acodec":"opus","language":"en"},{"acodec":"opus","language":"EN"}])",
       {{"en", "English"}}},
      {R"([{"acodec":"opus","language":"EN"},{"acodec":"opus","language":"en"}])",
       {{"EN", "English"}}},
      {R"([{"acodec":"a","language":"pt-BR"},{"acodec":"a","language":"de"},{"acodec":"a","language":"en"}])",
       {{"de", "German"}, {"en", "English"}, {"pt-BR", "Portuguese"}}},
      {R"([{"acodec":"a","language":"en","format_note":"EN"}])", {{"en", "English"}}},
      {R"([{"acodec":"a","language":"fil"}])", {{"fil", "fil"}}},
      {R"([{"acodec":"a","language":"-x"}])", {{"-x", "-x"}}},
      {R"j([{"acodec":"a","language":"zh-Hant","format_note":"Chinese (Traditional)"}])j",
       {{"zh-Hant", "Chinese (Traditional)"}}},
      // YouTube's notes name the quality and the track's role besides the language.
      {R"([{"acodec":"a","language":"en-US","format_note":"Default, high"}])",
       {{"en-US", "English"}}},
      {R"([{"acodec":"a","language":"en-US","format_note":"English (United States) original (default), medium"}])",
       {{"en-US", "English (United States)"}}},
      {R"([{"acodec":"a","language":"es","format_note":"medium"}])", {{"es", "Spanish"}}},
      // Flags and marks go wherever they stand; with nothing left the table names it.
      {R"([{"acodec":"a","language":"en","format_note":"medium, DRC"}])", {{"en", "English"}}},
      {R"([{"acodec":"a","language":"en-US","format_note":"English (US) original (default), medium, DRC"}])",
       {{"en-US", "English (US)"}}},
      {R"([{"acodec":"a","language":"ja","format_note":"Japanese original (default), medium, DAMAGED"}])",
       {{"ja", "Japanese"}}},
      {R"([{"acodec":"a","language":"en-US","format_note":"English (US), original (default), low"}])",
       {{"en-US", "English (US)"}}},
      {R"([{"acodec":"a","language":"fr","format_note":"Default, DRC, ultralow"}])",
       {{"fr", "French"}}},
      // A plain format names the language before one with DRC, wherever it stands.
      {R"([{"acodec":"a","language":"de","format_id":"251-drc","format_note":"Deutsch DRC"},)"
       R"({"acodec":"a","language":"DE","format_note":"German (Germany), medium"}])",
       {{"DE", "German (Germany)"}}},
      {R"([{"acodec":"a","language":"de","has_drc":true,"format_note":"Deutsch"},)"
       R"({"acodec":"a","language":"de","format_note":"German"},)"
       R"({"acodec":"a","language":"de","format_note":"Later"}])",
       {{"de", "German"}}},
      {R"([{"acodec":"a","language":"it","has_drc":true,"format_note":"Italiano, DRC"}])",
       {{"it", "Italiano"}}},
  };
  for (const auto& c : cases) {
    auto v = parse_one(std::string(R"({"formats":)") + c.formats + "}");
    EXPECT_EQ(audio_languages(v), c.want) << c.formats;
  }
  // An object where the list should be is treated as no formats.
  EXPECT_TRUE(audio_languages(parse_one(R"({"formats":{}})")).empty());
}

// Heights from the list are sorted and repeats merged, so 720, 360, 720 gives 360, 720, and a 0 is
// left out. The height of the video itself is used when there is no list, and there a 0 is kept;
// an empty list gives nothing. Values such as -5 and 480.0 are passed over, as are formats whose
// vcodec is "none".
TEST(AvailableQualities, HeightsOfPictureFormats) {
  struct Case {
    const char* json;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {R"({"formats":[{"height":720},{"height":0},{"height":360},{"height":720},{}]})", {360, 720}},
      {R"({"height":1080})", {1080}},
      {R"({"height":0})", {0}},
      {R"({"formats":[]})", {}},
      {R"({"formats":[{"height":4294967297},{"height":-5},{"height":480.0}]})", {1}},
      {R"({"formats":[{"height":null,"vcodec":"none","acodec":"opus"},{"height":90,"vcodec":"none","ext":"mhtml"},{"height":144,"vcodec":"vp9"}]})",
       {144}},
  };
  for (const auto& c : cases) EXPECT_EQ(available_qualities(parse_one(c.json)), c.want) << c.json;
}

TEST(ParseFixtures, FullVideoDump) {
  auto values = fixture_lines("video_full.json");
  auto v = parse_playlist_json(values[0], "https://www.youtube.com/watch?v=dQ8wA4rT1yU");
  ASSERT_EQ(v.videos.size(), 1u);
  // A single video has no playlist id, so no summary is made.
  EXPECT_FALSE(v.playlist);
  const auto& item = v.videos[0];
  EXPECT_EQ(item.id, "dQ8wA4rT1yU");
  EXPECT_EQ(item.title, "Building a walnut side table");
  EXPECT_EQ(item.duration, 1325.0);
  EXPECT_EQ(item.uploader, "Lumen Workshop");
  // The dump's own thumbnail goes before the mqdefault address that could be made from the id.
  EXPECT_EQ(item.thumbnail, "https://i.ytimg.com/vi_webp/dQ8wA4rT1yU/maxresdefault.webp");
  EXPECT_EQ(item.playlistId, std::nullopt);
  EXPECT_EQ(item.playlistIndex, std::nullopt);
  // The storyboards (27 to 180 pixels high) are no qualities.
  EXPECT_EQ(item.availableQualities, (std::vector<uint32_t>{144, 240, 360, 480, 720, 1080}));
  EXPECT_EQ(item.audioLanguages, (std::vector<AudioTrack>{{"en-US", "English"},
                                                          {"es-419", "Spanish (Latin America)"},
                                                          {"pt-BR", "Portuguese (Brazil)"}}));
}

TEST(ParseFixtures, FlatPlaylistWithPrivateAndDeletedEntries) {
  auto parsed = parse_ytdlp_entries(fixture_lines("playlist_flat.jsonl"),
                                    "https://www.youtube.com/playlist?list=PLx");
  ASSERT_EQ(parsed.videos.size(), 5u);
  ASSERT_TRUE(parsed.playlist);
  // The count of 5 includes the two entries that can't be played.
  EXPECT_EQ(*parsed.playlist,
            (PlaylistSummary{"PLx3kR9vT2mQ8bN4cW7eY1uA6oI5sD0fGh", "Joinery basics", 5}));
  std::vector<bool> available;
  for (const auto& v : parsed.videos) {
    available.push_back(v.available);
    EXPECT_EQ(v.playlistTitle, "Joinery basics");
    // Flat entries have "thumbnails" only: the id's own thumbnail stands in.
    EXPECT_EQ(v.thumbnail, kThumb + v.id + "/mqdefault.jpg");
  }
  EXPECT_EQ(available, (std::vector<bool>{true, false, true, false, true}));
  EXPECT_EQ(parsed.videos[2].title, "Sharpening a chisel — ¿cómo?");
  // playlistIndex starts at 1, so position 2 of the vector carries 3.
  EXPECT_EQ(parsed.videos[2].playlistIndex, 3);
  EXPECT_EQ(parsed.videos[1].uploader, std::nullopt);
}

TEST(ParseFixtures, ChannelTabsBecomeOnePlaylist) {
  auto parsed = parse_ytdlp_entries(fixture_lines("channel_tabs.jsonl"),
                                    "https://www.youtube.com/@lumenworkshop");
  ASSERT_TRUE(parsed.playlist);
  EXPECT_EQ(*parsed.playlist,
            (PlaylistSummary{"UCq2v8mJ4tX0b1nR7kLp3wYg", "Lumen Workshop - Videos", 5}));
  std::vector<int64_t> indexes;
  for (const auto& v : parsed.videos) {
    // A missing index shows up as -1 in the comparison below instead of throwing, as value()
    // would.
    indexes.push_back(v.playlistIndex.value_or(-1));
    EXPECT_EQ(v.playlistTitle, "Lumen Workshop - Videos");
  }
  EXPECT_EQ(indexes, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  // A shorts link is already a YouTube page and is not rewritten as a watch link. The entry still
  // carries the "Videos" title, since one summary covers the tabs.
  EXPECT_EQ(parsed.videos[3].url, "https://www.youtube.com/shorts/Mm0nN1oO2pP");
}

TEST(ParseFixtures, WholePlaylistObjectWithANullEntry) {
  auto parsed = parse_ytdlp_entries(fixture_lines("playlist_full.json"), "https://src/pl");
  ASSERT_EQ(parsed.videos.size(), 2u);
  EXPECT_EQ(*parsed.playlist, (PlaylistSummary{"PLtb7", "Table builds", 2}));
  const auto& hole = parsed.videos[0];
  // The number in a placeholder id counts from 0, while playlistIndex counts from 1. With no data
  // of its own, the hole takes the source link and a fixed title.
  EXPECT_EQ(hole.id, "unavailable-0");
  EXPECT_EQ(hole.url, "https://src/pl");
  EXPECT_EQ(hole.title, "Video unavailable");
  EXPECT_EQ(hole.playlistIndex, 1);
  EXPECT_FALSE(hole.available);
  // The null entry keeps its place, so the entry after it is number 2 and not number 1.
  EXPECT_EQ(parsed.videos[1].playlistIndex, 2);
  EXPECT_EQ(parsed.videos[1].playlistId, "PLtb7");
}

TEST(ParsePlaylistJson, TitlesIdsAndSummaries) {
  // Unlike in an entry, a title that fails does not end the search here: "n/a" is passed over and
  // " Good " is trimmed and used.
  auto p = parse_playlist_json(
      parse_one(
          R"({"_type":"playlist","title":"n/a","playlist_title":" Good ","entries":[{"id":"a"}]})"),
      "s");
  // A playlist without an id gets an empty string, and its videos carry the same empty id rather
  // than none.
  EXPECT_EQ(*p.playlist, (PlaylistSummary{"", "Good", 1}));
  EXPECT_EQ(p.videos[0].playlistId, "");
  auto fallback = parse_playlist_json(
      parse_one(R"({"_type":"playlist","id":"P","title":"NA","entries":null})"), "s");
  // "NA" counts as no title as well, which leaves the default name, and null entries are taken as
  // an empty list.
  EXPECT_EQ(*fallback.playlist, (PlaylistSummary{"P", "Playlist", 0}));

  // Two playlist objects: the records of both, the first summary, all counted.
  auto two = parse_ytdlp_entries(
      {parse_one(R"({"_type":"playlist","id":"A","title":"a","entries":[{"id":"1"}]})"),
       parse_one(R"({"_type":"playlist","id":"B","title":"b","entries":[{"id":"2"},{"id":"3"}]})")},
      "s");
  // The count is that of the joined list, 1 + 2 = 3, not that of the first playlist.
  EXPECT_EQ(*two.playlist, (PlaylistSummary{"A", "a", 3}));
  // Flat lines: the summary comes from the first line that has a playlist id.
  auto flat = parse_ytdlp_entries(
      {parse_one(R"({"id":"1"})"), parse_one(R"({"id":"2","playlist_id":"Q"})")}, "s");
  // Both lines are counted, although the first one has no playlist id.
  EXPECT_EQ(*flat.playlist, (PlaylistSummary{"Q", "Playlist", 2}));
  EXPECT_FALSE(parse_ytdlp_entries({parse_one(R"({"id":"1"})")}, "s").playlist);
}

TEST(ParseSiteVideo, PostsOfOtherSites) {
  const std::string vimeo = "https://vimeo.com/123";
  auto v = parse_site_video(parse_one(R"({"id":"123","title":" Clip ","duration":12})"), vimeo);
  // The site name goes in front of the id, so equal ids from different sites do not clash. Titles
  // are trimmed here, and url is the link that was asked for.
  EXPECT_EQ(v.id, "vimeo-123");
  EXPECT_EQ(v.title, "Clip");
  EXPECT_EQ(v.url, vimeo);
  EXPECT_EQ(v.webpageUrl, vimeo);
  EXPECT_TRUE(v.available);
  EXPECT_EQ(v.duration, 12.0);

  auto no_id = parse_site_video(parse_one("{}"), vimeo);
  // Without an id the record gets a made-up one whose prefix sets it apart from the site ids.
  EXPECT_TRUE(no_id.id.starts_with("link-")) << no_id.id;
  EXPECT_EQ(no_id.title, "Untitled");

  auto refused = parse_site_video(
      parse_one(
          R"({"id":"1","webpage_url":"https://www.udemy.com/course/x","thumbnail":"http://a/b.jpg"})"),
      vimeo);
  // A page address on another site is not taken over; the requested link stays. The http thumbnail
  // is dropped, while the https one in the next test is kept.
  EXPECT_EQ(refused.webpageUrl, vimeo);
  EXPECT_EQ(refused.thumbnail, std::nullopt);

  std::string long_text(200, 'd');
  auto described = parse_site_video(parse_one(R"({"id":"1","title":"","description":")" +
                                              long_text + R"(","uploader":" ","channel":"ch"})"),
                                    vimeo);
  // An empty title falls back to the description, cut from 200 to 80 characters. A blank uploader
  // gives way to the channel, where a YouTube entry would stop at the present key.
  EXPECT_EQ(described.title, std::string(80, 'd'));
  EXPECT_EQ(described.uploader, "ch");
}

TEST(ParseSiteVideo, MultiMediaPostTakesTheFirstEntry) {
  auto values = fixture_lines("site_multi_media.json");
  const std::string link = "https://www.instagram.com/p/DCx9kLmNoPq/";
  auto v = parse_site_video(values[0], link);
  EXPECT_EQ(v.id, "instagram-3512887104455123001");
  EXPECT_EQ(v.title, "Video by lumen.workshop");
  EXPECT_EQ(v.uploader, "lumen.workshop");  // the empty uploader is passed over
  // These are portrait pictures, so the heights are larger than those usual for landscape video.
  EXPECT_EQ(v.availableQualities, (std::vector<uint32_t>{1280, 1920}));
  EXPECT_EQ(v.webpageUrl, link);
  EXPECT_TRUE(v.thumbnail && v.thumbnail->starts_with("https://scontent"));
  EXPECT_TRUE(v.audioLanguages.empty());

  // Only null entries: the post itself describes the video.
  auto bare = parse_site_video(
      parse_one(R"({"_type":"playlist","id":"P9","title":"Post","entries":[null]})"), link);
  // With no usable entry the id is taken from the post, and the site prefix is still added.
  EXPECT_EQ(bare.id, "instagram-P9");
  EXPECT_EQ(bare.title, "Post");
}

// Builds a record from nothing but the id, so it is usable when no data could be fetched. It
// counts as available and selected because nothing says otherwise.
TEST(FallbackVideoItem, WithAndWithoutPosition) {
  auto plain = fallback_video_item("xyz", std::nullopt);
  EXPECT_EQ(plain.title, "YouTube video xyz");
  EXPECT_EQ(plain.url, kWatch + "xyz");
  EXPECT_EQ(plain.thumbnail, kThumb + "xyz/mqdefault.jpg");
  EXPECT_TRUE(plain.available && plain.selected);
  EXPECT_EQ(plain.playlistId, std::nullopt);
  auto member = fallback_video_item("xyz", 3);
  EXPECT_EQ(member.playlistId, "watch_videos");
  EXPECT_EQ(member.playlistTitle, "Playlist");
  EXPECT_EQ(member.playlistIndex, 3);
}

}  // namespace
}  // namespace halvexa
