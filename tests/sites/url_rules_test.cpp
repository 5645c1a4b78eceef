/*
 * Checks how links are classified, read and rewritten: the site a link belongs to, the services
 * refused, the video and playlist ids it carries, its canonical form, and how links are picked out
 * of free text. Most tests hold a table of inputs with expected answers and walk it in one loop,
 * usually printing the input when a row fails. The normalizing cases are shared by two tests, the
 * second feeding results back in. The last test takes its rows from a JSON file that its fixture
 * loads first, and skips the checks a row gives no answer for.
 */
#include "sites/url_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "sites/site_data.hpp"

namespace halvexa {
namespace {

using Strings = std::vector<std::string>;

// Copies the views into owning strings so a whole list can be compared with a Strings literal in
// one check. Vector equality also compares order, so moving an entry in the site data fails just
// like adding or dropping one.
std::vector<std::string> strings(std::span<const std::string_view> in) {
  return {in.begin(), in.end()};
}

TEST(SiteData, SitesNamesAndDomainsInOrder) {
  struct Row {
    Site site;
    const char* key;
    const char* name;
    Strings domains;
  } rows[] = {
      {Site::YouTube, "youtube", "YouTube", {"youtube.com", "youtu.be"}},
      {Site::Vimeo, "vimeo", "Vimeo", {"vimeo.com"}},
      {Site::TikTok, "tiktok", "TikTok", {"tiktok.com"}},
      {Site::X, "x", "X", {"x.com", "twitter.com"}},
      {Site::Instagram, "instagram", "Instagram", {"instagram.com"}},
      {Site::Facebook, "facebook", "Facebook", {"facebook.com", "fb.watch", "fb.com"}},
  };
  // The loop below only visits sites listed in rows, so this count is what notices a site added to
  // the data but not here.
  ASSERT_EQ(site_data::sites().size(), std::size(rows));
  for (const Row& r : rows) {
    EXPECT_EQ(site_key(r.site), r.key);
    EXPECT_EQ(site_display_name(r.site), r.name);
    EXPECT_EQ(strings(site_domains(r.site)), r.domains) << r.key;
  }
  // kiwify.com.br needs its own entry beside kiwify.com: domains are matched at the end of the
  // host, and "kiwify.com.br" does not end in "kiwify.com".
  EXPECT_EQ(strings(refused_domains()),
            (Strings{"hotmart.com", "udemy.com", "kiwify.com.br", "kiwify.com", "coursera.org",
                     "skillshare.com", "domestika.org", "teachable.com", "thinkific.com",
                     "kajabi.com", "netflix.com", "disneyplus.com", "primevideo.com", "max.com",
                     "hulu.com", "spotify.com"}));
  // These are full host names, not domains that also cover their subdomains. That is why the www,
  // m and music forms are each listed, and why is_youtube_url answers differently from detect_site
  // for a host such as gaming.youtube.com.
  EXPECT_EQ(strings(site_data::youtube_hosts()),
            (Strings{"youtube.com", "www.youtube.com", "m.youtube.com", "music.youtube.com",
                     "youtu.be", "www.youtu.be"}));
}

// A host matches a domain when it is equal to it or ends with a dot and the domain:
// player.vimeo.com matches vimeo.com, while myvimeo.com and vimeo.com.evil.org do not. Outer white
// space, letter case, a port and trailing dots make no difference, but the scheme must be written
// out and be http or https.
TEST(UrlRules, DetectSite) {
  // URL parsers disagree on backslashes: in "vimeo.com\@udemy.com" one that reads the backslash as
  // a slash finds vimeo.com, another finds udemy.com. Hence such links get no site at all. After
  // the host has ended the character is harmless to this question, so "vimeo.com/a\b" is still
  // Vimeo.
  struct Case {
    const char* link;
    std::optional<Site> site;
  } cases[] = {
      {"https://youtube.com/watch?v=a", Site::YouTube},
      {"https://youtu.be/a", Site::YouTube},
      {"https://gaming.youtube.com/x", Site::YouTube},
      {"  HTTPS://WWW.YOUTUBE.COM./watch?v=a \n", Site::YouTube},
      {"https://youtube.com../x", Site::YouTube},
      {"https://vimeo.com/1", Site::Vimeo},
      {"https://player.vimeo.com/video/1", Site::Vimeo},
      {"https://www.tiktok.com/@u/video/1", Site::TikTok},
      {"https://x.com/u/status/1", Site::X},
      {"https://mobile.twitter.com/u/status/1", Site::X},
      {"https://www.instagram.com/reel/1", Site::Instagram},
      {"https://facebook.com/watch?v=1", Site::Facebook},
      {"https://fb.watch/abc", Site::Facebook},
      {"https://m.fb.com/x", Site::Facebook},
      {"http://vimeo.com:8080/1", Site::Vimeo},
      {"https://xn--bcher-kva.vimeo.com/", Site::Vimeo},
      {"https://notyoutube.com/watch?v=a", std::nullopt},
      {"https://myvimeo.com/1", std::nullopt},
      {"https://vimeo.com.evil.org/1", std::nullopt},
      {"https://example.com/", std::nullopt},
      {"https://.../", std::nullopt},
      {"ftp://vimeo.com/1", std::nullopt},
      {"foo://vimeo.com/1", std::nullopt},
      {"vimeo.com/1", std::nullopt},
      {"", std::nullopt},
      // User information or a backslash makes the host untrustworthy.
      {"https://user@vimeo.com/1", std::nullopt},
      {"https://udemy.com:x@vimeo.com/1", std::nullopt},
      {"https://vimeo.com\\@udemy.com/x", std::nullopt},
      {"https:\\\\vimeo.com/1", std::nullopt},
      {"https://vimeo.com\\1", std::nullopt},
      {"https://vimeo.com/a\\b", Site::Vimeo},
      // A control character anywhere inside is not a link.
      {"https://vim\teo.com/1", std::nullopt},
      {"https://vimeo.com/1\x01", std::nullopt},
      {"https://vimeo.com/\x7f", std::nullopt},
      // Nor is white space inside: words, or two links pasted as one.
      {"https://vimeo.com/1 2", std::nullopt},
      {"https://vimeo.com/1 https://vimeo.com/2", std::nullopt},
      {"https://vimeo.com/1\u00a02", std::nullopt},
      {"https://vimeo.com/1\u30002", std::nullopt},
      {"https://youtube.com/watch?v=a b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_site(c.link), c.site) << c.link;
}

TEST(UrlRules, ParseHttpHostTrimsDotsAndLowerCases) {
  auto u = parse_http_host("  https://WWW.Vimeo.COM../x ");
  // The next checks dereference the result, so the test has to stop here when there is none.
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(*u->host, "www.vimeo.com");
  EXPECT_EQ(u->pathname(), "/x");
  // A host made only of dots parses successfully and ends up empty, so a caller must expect an
  // empty host as well as a missing result. detect_site answers nullopt for this same link.
  EXPECT_EQ(*parse_http_host("https://.../")->host, "");
  // An IPv6 host keeps its square brackets, while the port is left out.
  EXPECT_EQ(*parse_http_host("http://[::1]:8080/")->host, "[::1]");
  EXPECT_FALSE(parse_http_host("mailto:a@vimeo.com").has_value());
  EXPECT_FALSE(parse_http_host("https://a:b@vimeo.com/").has_value());
}

TEST(UrlRules, RefusedServices) {
  for (std::string_view domain : refused_domains()) {
    // An owned copy, so that the links below can be joined with +.
    const std::string d(domain);
    EXPECT_TRUE(is_blocked_host("https://" + d + "/course")) << d;
    EXPECT_TRUE(is_blocked_host("https://www." + d + "./x")) << d;
    // "notudemy.com" ends with the same letters but has no dot before them, so it is a different
    // domain.
    EXPECT_FALSE(is_blocked_host("https://not" + d + "/x")) << d;
    // False does not mean the link is acceptable: for a scheme other than http or https there is
    // no host to judge. Whether a link may be used is the question is_supported_url answers.
    EXPECT_FALSE(is_blocked_host("ftp://" + d + "/x")) << d;
    EXPECT_FALSE(is_supported_url("https://" + d + "/x")) << d;
  }
  EXPECT_FALSE(is_blocked_host("https://vimeo.com/1"));
  EXPECT_TRUE(is_supported_url("https://vimeo.com/1"));
  // example.com is neither refused nor supported, so the two functions are not opposites of each
  // other.
  EXPECT_FALSE(is_supported_url("https://example.com/1"));
  // A refused service behind a supported host in the user information is
  // neither refused nor supported: it has no trusted host at all.
  EXPECT_FALSE(is_blocked_host("https://vimeo.com\\@udemy.com/x"));
  EXPECT_FALSE(is_supported_url("https://vimeo.com\\@udemy.com/x"));
  EXPECT_FALSE(is_supported_url("https://udemy.com@vimeo.com/x"));
}

TEST(UrlRules, YoutubeHosts) {
  struct Case {
    const char* link;
    bool youtube;
  } cases[] = {
      {"https://youtube.com/x", true},
      {"https://www.youtube.com/x", true},
      {"https://m.youtube.com/x", true},
      {"https://music.youtube.com/x", true},
      {"https://youtu.be/x", true},
      {"https://www.youtu.be/x", true},
      {" http://WWW.YouTube.com/x ", true},
      {"https://www.youtube.com./x", false},
      {"https://gaming.youtube.com/x", false},
      {"https://m.youtu.be/x", false},
      {"ftp://youtube.com/x", false},
      {"https://u@youtube.com/x", false},
      {"https://youtube.com\\x", false},
      {"not a link", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_youtube_url(c.link), c.youtube) << c.link;
}

// The host is not confirmed to be YouTube: "notyoutu.be/abc" still yields "abc", so a caller that
// cares must ask is_youtube_url as well. Query values are decoded ("a+b%26c" gives "a b&c"), but
// an id taken from the path stays as written ("a%20b"). The shorts prefix is case-sensitive,
// whereas "/Watch?v=abc" still works through its v parameter.
TEST(UrlRules, VideoIds) {
  struct Case {
    const char* link;
    // An empty id and no id are different answers: "watch?v=" and "/shorts/" give "", while
    // "youtu.be/" and a link without v give nullopt.
    std::optional<std::string> id;
  } cases[] = {
      {"https://www.youtube.com/watch?v=abc&t=1", "abc"},
      {"https://www.youtube.com/watch?t=1&v=abc&v=def", "abc"},
      {"https://www.youtube.com/watch?list=PL1", std::nullopt},
      {"https://www.youtube.com/watch?v=", ""},
      {"https://www.youtube.com/watch?v=a+b%26c", "a b&c"},
      {"https://youtu.be/abc?t=10", "abc"},
      {"https://youtu.be/abc/def?v=zzz", "abc"},
      {"https://youtu.be/", std::nullopt},
      {"https://youtu.be/?v=abc", std::nullopt},
      {"https://youtu.be/a%20b", "a%20b"},
      {"https://notyoutu.be/abc", "abc"},
      {"https://www.youtube.com/shorts/abc", "abc"},
      {"https://www.youtube.com/shorts/", ""},
      {"https://www.youtube.com/shorts", std::nullopt},
      {"https://www.youtube.com/embed/abc?v=zzz", "abc"},
      {"https://www.youtube.com/live/abc", "abc"},
      {"https://www.youtube.com/watch_videos?video_ids=a,b&v=zzz", std::nullopt},
      {"https://www.youtube.com/Watch?v=abc", "abc"},
      {"https://www.youtube.com/Shorts/abc", std::nullopt},
      {"https://www.youtube.com/attribution_link?v=abc", "abc"},
      {"https://www.youtube.com/@handle", std::nullopt},
      {"foo:bar?v=abc", std::nullopt},
      {"https://user@youtu.be/abc", std::nullopt},
      {"no link", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(video_id_from_text(c.link), c.id) << c.link;
}

// The first list parameter decides: "list=%20&list=PL1" gives nothing, because the first value is
// blank and the second is not tried. Blanks matter only for that test, so " PL1 " is returned with
// its spaces. Neither scheme nor host is checked, as "foo:bar?list=X" shows.
TEST(UrlRules, PlaylistIds) {
  struct Case {
    const char* link;
    std::optional<std::string> id;
  } cases[] = {
      {"https://www.youtube.com/playlist?list=PL123", "PL123"},
      {"https://www.youtube.com/watch?v=a&list=RDabc", "RDabc"},
      {"https://www.youtube.com/playlist?list=+PL1+", " PL1 "},
      {"https://www.youtube.com/playlist?list=%20&list=PL1", std::nullopt},
      {"https://www.youtube.com/playlist?list=", std::nullopt},
      {"https://www.youtube.com/playlist", std::nullopt},
      {"foo:bar?list=X", "X"},
  };
  for (const Case& c : cases) EXPECT_EQ(youtube_playlist_id(c.link), c.id) << c.link;

  // The start of the id decides, ignoring letter case and outer blanks. An id that fails can still
  // be read by youtube_playlist_id; it just doesn't turn a watch link into a playlist.
  struct Real {
    const char* id;
    bool real;
  } reals[] = {
      {"PL123", true},     {"pl123", true}, {"UUabc", true},  {"FLabc", true},  {"OLAK5uy_x", true},
      {"olak5uy_x", true}, {" PLx ", true}, {"RDabc", false}, {"ULabc", false}, {"TLabc", false},
      {"WL", false},       {"LL", false},   {"P", false},     {"", false},      {"  ", false},
  };
  for (const Real& r : reals) EXPECT_EQ(is_real_playlist_id(r.id), r.real) << r.id;
}

// The decoded list "a, b ,,a,c" is split at commas, each piece is trimmed, empty pieces and
// repeats are dropped, and first appearance sets the order, leaving a, b, c.
TEST(UrlRules, WatchVideosIds) {
  EXPECT_EQ(watch_videos_ids("https://www.youtube.com/watch_videos?video_ids=a,%20b%20,,a,c"),
            (Strings{"a", "b", "c"}));
  // The path is matched without regard to case, and only the first video_ids parameter is read.
  EXPECT_EQ(watch_videos_ids("https://www.youtube.com/WATCH_VIDEOS?video_ids=a&video_ids=b"),
            (Strings{"a"}));
  // Ids keep their case when repeats are looked for, so "A" and "a" are two videos.
  EXPECT_EQ(watch_videos_ids("https://www.youtube.com/watch_videos?video_ids=A,a"),
            (Strings{"A", "a"}));
  EXPECT_TRUE(watch_videos_ids("https://www.youtube.com/watch_videos?video_ids=").empty());
  // Both the watch_videos path and the video_ids parameter are required; this link lacks the
  // parameter, the next one the path.
  EXPECT_TRUE(watch_videos_ids("https://www.youtube.com/watch_videos?v=a").empty());
  EXPECT_TRUE(watch_videos_ids("https://www.youtube.com/watch?video_ids=a,b").empty());

  // Builds a link with id0 to id59 and expects id0 to id49: a longer list is cut after 50 ids, not
  // rejected. The comma left at the end adds only an empty piece.
  std::string many = "https://www.youtube.com/watch_videos?video_ids=";
  Strings first50;
  for (int i = 0; i < 60; ++i) {
    many += "id" + std::to_string(i) + ",";
    if (i < 50) first50.push_back("id" + std::to_string(i));
  }
  EXPECT_EQ(watch_videos_ids(many), first50);
}

// On the /playlist path any list id is enough, even "RDx". On a watch link the id must also pass
// is_real_playlist_id, so list=PL1 counts and list=RD1 doesn't. An @ handle counts only as the
// first path segment, hence false for "/user/@x".
TEST(UrlRules, PlaylistLinks) {
  struct Case {
    const char* link;
    bool playlist;
  } cases[] = {
      {"https://www.youtube.com/playlist?list=RDx", true},
      {"https://www.youtube.com/watch_videos?video_ids=a", true},
      {"https://www.youtube.com/channel/UC1", true},
      {"https://www.youtube.com/c/name", true},
      {"https://www.youtube.com/@handle/videos", true},
      {"https://www.youtube.com/user/@x", false},
      {"https://www.youtube.com/watch?v=a&list=PL1", true},
      {"https://www.youtube.com/watch?v=a&list=RD1", false},
      {"https://www.youtube.com/watch?v=a", false},
      {"not a link", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_playlist_url(c.link), c.playlist) << c.link;
}

// Declared outside the tests because two of them walk the same table.
struct NormalizeCase {
  const char* link;
  const char* canonical;
};

// A link can match several forms, and the rows fix which wins: usable video_ids first, then a
// playlist, then a single video. "watch?v=abc&list=PLxyz" becomes the playlist, but with
// list=RDabc the video stays. Links that fit no form, or whose host is not accepted, come back
// merely trimmed. In the %FF row the byte is not valid UTF-8, so it decodes to U+FFFD, which is
// written back as %EF%BF%BD.
const NormalizeCase kNormalize[] = {
    {"https://www.youtube.com/watch?v=abc&feature=share", "https://www.youtube.com/watch?v=abc"},
    {"  https://m.youtube.com/watch?v=abc \n", "https://www.youtube.com/watch?v=abc"},
    {"https://youtu.be/abc?t=10", "https://www.youtube.com/watch?v=abc"},
    {"https://www.youtu.be/abc", "https://www.youtube.com/watch?v=abc"},
    {"https://youtu.be/", "https://youtu.be/"},
    {"https://www.youtube.com/shorts/abc?x=1", "https://www.youtube.com/watch?v=abc"},
    {"https://www.youtube.com/shorts/", "https://www.youtube.com/watch?v="},
    {"https://music.youtube.com/embed/abc", "https://www.youtube.com/watch?v=abc"},
    {"https://www.youtube.com/watch?v=abc&list=PLxyz",
     "https://www.youtube.com/playlist?list=PLxyz"},
    {"https://www.youtube.com/watch?v=abc&list=RDabc", "https://www.youtube.com/watch?v=abc"},
    {"https://www.youtube.com/playlist?list=RDmix", "https://www.youtube.com/playlist?list=RDmix"},
    {"https://youtube.com/playlist?list=PL1&index=3", "https://www.youtube.com/playlist?list=PL1"},
    {"https://www.youtube.com/watch_videos?video_ids=a,%20b%20,,a,c",
     "https://www.youtube.com/watch_videos?video_ids=a,b,c"},
    {"https://www.youtube.com/watch_videos?video_ids=&list=PL1",
     "https://www.youtube.com/playlist?list=PL1"},
    {"https://www.youtube.com/watch_videos?video_ids=",
     "https://www.youtube.com/watch_videos?video_ids="},
    {"https://www.youtube.com/@handle", "https://www.youtube.com/@handle"},
    {" HTTPS://WWW.YOUTUBE.COM./watch?v=abc&x=1 ", "HTTPS://WWW.YOUTUBE.COM./watch?v=abc&x=1"},
    {"https://gaming.youtube.com/watch?v=abc", "https://gaming.youtube.com/watch?v=abc"},
    {"https://vimeo.com/1", "https://vimeo.com/1"},
    {"not a link", "not a link"},
    // Values are re-encoded, so an id holding "&list=" stays a single video.
    {"https://www.youtube.com/watch?v=ID%26list%3DPLx",
     "https://www.youtube.com/watch?v=ID%26list%3DPLx"},
    {"https://youtu.be/ID&list=PLx", "https://www.youtube.com/watch?v=ID%26list%3DPLx"},
    {"https://www.youtube.com/playlist?list=PL%26v%3D1",
     "https://www.youtube.com/playlist?list=PL%26v%3D1"},
    {"https://www.youtube.com/watch_videos?video_ids=a%26b,c",
     "https://www.youtube.com/watch_videos?video_ids=a%26b,c"},
    {"https://www.youtube.com/watch?v=%C3%A9+x", "https://www.youtube.com/watch?v=%C3%A9+x"},
    {"https://www.youtube.com/watch?v=%FF", "https://www.youtube.com/watch?v=%EF%BF%BD"},
    {"https://user@www.youtube.com/watch?v=abc", "https://user@www.youtube.com/watch?v=abc"},
};

TEST(UrlRules, NormalizeYoutubeUrl) {
  for (const NormalizeCase& c : kNormalize) EXPECT_EQ(normalize_youtube_url(c.link), c.canonical);
}

// A canonical link must be its own canonical form, or the same video could appear under two
// spellings. Values are decoded before being encoded again; escaping the escaped text would turn
// %26 into %2526 on the second pass.
TEST(UrlRules, NormalizingTwiceChangesNothing) {
  for (const NormalizeCase& c : kNormalize) {
    std::string once = normalize_youtube_url(c.link);
    EXPECT_EQ(normalize_youtube_url(once), once) << c.link;
  }
}

// Builders must escape whatever the readers treat as syntax. Unescaped, "a&list=PL1" would read
// back as video "a" in a playlist, and the plus in "PL 1+2" would come back as a space.
TEST(UrlRules, CanonicalLinksReadBackToTheirValues) {
  EXPECT_EQ(video_id_from_text(youtube_watch_url("a&list=PL1")), "a&list=PL1");
  EXPECT_FALSE(youtube_playlist_id(youtube_watch_url("a&list=PL1")).has_value());
  EXPECT_EQ(youtube_playlist_id(youtube_playlist_url("PL 1+2")), "PL 1+2");
  Strings ids{"a", "b c", "d%"};
  EXPECT_EQ(watch_videos_ids(youtube_watch_videos_url(ids)), ids);
}

// The id is "link-" and a hash of the trimmed text in lower-case hex. Leading zeros are not
// written, so its length varies: the last row has 15 digits, the others 16. The expected values
// are literal, so a change to the hashing that alters ids fails here.
TEST(UrlRules, LinkIds) {
  // The row notes imply 8-byte blocks: "1234567" and one end byte fill a block exactly, while
  // "12345678" needs nine bytes and leaves one over. Both sides of that boundary are covered.
  struct Case {
    const char* link;
    const char* id;
  } cases[] = {
      {"abc", "link-ef09e0f4895a251d"},
      {" \tabc\n ", "link-ef09e0f4895a251d"},
      {"1234567", "link-b9a4f30e757fe044"},   // with the end byte, exactly one block
      {"12345678", "link-40cc4e544a5af2cd"},  // one block and a tail
      // The value starts with a zero nibble, which is not written.
      {"https://vimeo.com/123456789", "link-69ef2d546745c9b"},
  };
  for (const Case& c : cases) EXPECT_EQ(link_id_for_url(c.link), c.id) << c.link;
}

// Each run of white space becomes one space, including line breaks, tabs, the ideographic space
// (bytes E3 80 80) and also a NUL. Other UTF-8 text passes through unchanged.
TEST(UrlRules, SearchQueries) {
  struct Case {
    // A std::string rather than a C string because one row contains a NUL: its explicit length of
    // 10 counts "lofi", the NUL and "beats", where a plain pointer would end after "lofi".
    std::string words;
    // The row with \x80 splits its literal before "d" because a hex escape takes every hex digit
    // that follows, and d is one.
    const char* query;
  } cases[] = {
      {"lofi\n   beats", "ytsearch10:lofi beats"},
      {std::string("lofi\0beats", 10), "ytsearch10:lofi beats"},
      {"a\r\nb\tc\xE3\x80\x80"
       "d",
       "ytsearch10:a b c d"},
      {"caf\xC3\xA9 music", "ytsearch10:caf\xC3\xA9 music"},
      {"one", "ytsearch10:one"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_search_query(c.words), c.query);
}

TEST(UrlRules, ExtractUrlsFromText) {
  struct Case {
    const char* text;
    Strings links;
  } cases[] = {
      {"see https://youtu.be/abc and https://www.youtube.com/watch?v=abc&si=track",
       {"https://www.youtube.com/watch?v=abc"}},
      {"(https://vimeo.com/1).", {"https://vimeo.com/1"}},
      {"Link:https://vimeo.com/2, done", {"https://vimeo.com/2"}},
      {"<https://x.com/u/status/1> \"https://fb.watch/a\" 'https://tiktok.com/@u/video/1'",
       {"https://x.com/u/status/1", "https://fb.watch/a", "https://tiktok.com/@u/video/1"}},
      {"https://vimeo.com/3]};) https://vimeo.com/3", {"https://vimeo.com/3"}},
      {"https://vimeo.com/4!", {"https://vimeo.com/4!"}},
      {"https://www.udemy.com/course/x https://example.com/v https://vimeo.com/5",
       {"https://vimeo.com/5"}},
      {"HTTPS://vimeo.com/6", {}},
      {"https://vimeo.com\\@udemy.com/x", {}},
      {"https://www.youtube.com/watch?v=a&list=PL1\nhttps://www.youtube.com/playlist?list=PL1",
       {"https://www.youtube.com/playlist?list=PL1"}},
      {"https://vimeo.com/7\xE2\x80\xA8https://vimeo.com/8",
       {"https://vimeo.com/7", "https://vimeo.com/8"}},
      {"two in one https://vimeo.com/9https://vimeo.com/10",
       {"https://vimeo.com/9https://vimeo.com/10"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_urls_from_text(c.text), c.links) << c.text;
}

// Characters are taken off the end until one is not in the set, so "b)." loses the dot and then
// the bracket. Brackets are not balanced: "(x)" becomes "(x". The marks ! ? and : stay, since they
// can belong to a link, and text made only of trimmed characters becomes empty.
TEST(UrlRules, TrimTrailingPunctuation) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://a/b).", "https://a/b"}, {"x.,;)]}", "x"}, {"x!", "x!"}, {"x?.", "x?"}, {"x:", "x:"},
      {"x\xC3\xA9.", "x\xC3\xA9"},      {"(x)", "(x"},    {"...", ""},  {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_trailing_punctuation(c.in), c.out);
}

// The same table is read by the page's test: the two sets of rules agree on
// every field except where a case gives each side its own answer.
class SharedLinkTable : public ::testing::Test {
 protected:
  // GoogleTest skips the test body after a fatal failure in SetUp, so the body can rely on a
  // parsed table_.
  void SetUp() override {
    // The path is joined by literal concatenation, so HALVEXA_FIXTURES_DIR must expand to a string
    // literal.
    auto text = fs::read_file(HALVEXA_FIXTURES_DIR "/links/link_rules.json");
    ASSERT_TRUE(text.ok());
    auto doc = json::parse(*text);
    ASSERT_TRUE(doc.ok()) << doc.error().detail;
    table_ = std::move(doc).value();
  }

  // The core's answer for `field`, or the shared one.
  static const json::Value* want(const json::Value& c, std::string_view field) {
    // A "core" object need not repeat every field: one it lacks falls through to the shared
    // answer. A null result means the case says nothing about that field, and the link checks then
    // skip it.
    if (const json::Value* core = c.find("core"))
      if (const json::Value* v = core->find(field)) return v;
    return c.find(field);
  }
  // No value becomes a default json::Value, which keeps "no id" distinct from an empty id when
  // compared with the table.
  static json::Value optional_text(const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value();
  }
  static json::Value texts(const std::vector<std::string>& list) {
    // Starting from an array makes an empty list compare as an empty array, not as a default
    // value.
    json::Value out = json::Value::array();
    for (const auto& s : list) out.push_back(s);
    return out;
  }

  // Owns the parsed document. The answers returned by want point into it, so it must not change
  // while a test is using them.
  json::Value table_;
};

TEST_F(SharedLinkTable, CoreAnswers) {
  const auto site_of = [](std::string_view link) {
    auto site = detect_site(link);
    return site ? json::Value(site_key(*site)) : json::Value();
  };
  for (const json::Value& c : table_.find("links")->as_array()) {
    const std::string& link = c.find("link")->as_string();
    // Adds the link to every failure message until this iteration ends, so the checks below need
    // no message of their own.
    SCOPED_TRACE("link: " + link);
    if (auto* w = want(c, "site")) {
      EXPECT_EQ(site_of(link), *w);
    }
    if (auto* w = want(c, "blocked")) {
      EXPECT_EQ(json::Value(is_blocked_host(link)), *w);
    }
    // The table has no field for support, so it is derived from the two functions' own answers:
    // not refused and a known site. Cases that mention neither field skip it.
    if (want(c, "site") || want(c, "blocked")) {
      EXPECT_EQ(is_supported_url(link), !is_blocked_host(link) && detect_site(link).has_value());
    }
    if (auto* w = want(c, "youtube")) {
      EXPECT_EQ(json::Value(is_youtube_url(link)), *w);
    }
    if (auto* w = want(c, "videoId")) {
      EXPECT_EQ(optional_text(video_id_from_text(link)), *w);
    }
    if (auto* w = want(c, "playlist")) {
      EXPECT_EQ(json::Value(is_playlist_url(link)), *w);
    }
    if (auto* w = want(c, "ids")) {
      EXPECT_EQ(texts(watch_videos_ids(link)), *w);
    }
    if (auto* w = want(c, "kept")) {
      EXPECT_EQ(json::Value(normalize_youtube_url(link)), *w);
    }
  }
  for (const json::Value& c : table_.find("texts")->as_array()) {
    const std::string& text = c.find("text")->as_string();
    SCOPED_TRACE("text: " + text);
    // Unlike the link fields, "links" is not optional: the answer is dereferenced directly, so
    // each text entry must provide it, itself or under "core".
    EXPECT_EQ(texts(extract_urls_from_text(text)), *want(c, "links"));
  }
}

}  // namespace
}  // namespace halvexa
