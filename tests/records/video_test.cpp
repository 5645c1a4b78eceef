/*
 * Checks how a video item, its audio tracks and the records that hold them are read from JSON and
 * written back. Small text builders add braces and extra members around a shared minimal body, and
 * the read helpers send a single video through the list reader. The tests cover the object form,
 * the positional array form and the exact error texts, including which of several errors is
 * reported. Video text with a repeated key is refused, while request arguments are parsed so that
 * the last value wins.
 */
#include "records/video.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvexa {
namespace {

// Seven members that are enough for a video to be read, held without braces so that others can be
// added behind them.
constexpr std::string_view kMinimal =
    R"("id":"abc","url":"https://v.example/abc","title":"T","webpageUrl":"https://v.example/w",)"
    R"("availableQualities":[],"available":true,"selected":false)";

std::string object(std::string_view body) {
  return "{" + std::string(body) + "}";
}
// Puts the comma itself, so extra must hold at least one member and no leading comma. A key that
// the minimal body already has would be refused as a duplicate.
std::string minimal_with(std::string_view extra) {
  return object(std::string(kMinimal) + "," + std::string(extra));
}

// Reads one video from text through the list reader.
Result<VideoItem> read_video(std::string_view text) {
  // The text becomes an element of a list, and a failure is passed on unchanged, so the expected
  // messages are those of the list reader.
  auto list = deserialize_video_item_text("[" + std::string(text) + "]");
  if (!list) return std::move(list).error();
  return list->at(0);
}

// Gives back the message of a refusal. Accepted text yields a marker that matches no expected
// message, so it fails the comparison instead of reaching for an error that is not there.
std::string read_error(std::string_view text) {
  auto r = read_video(text);
  if (r) return "(accepted)";
  EXPECT_EQ(r.error().kind, ErrorKind::Json);
  return r.error().detail;
}

TEST(VideoItem, MinimalObjectReadsNullsAndWritesEveryKey) {
  auto v = read_video(object(kMinimal));
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(v->thumbnail || v->duration || v->uploader || v->playlistId || v->playlistTitle ||
               v->playlistIndex || v->unavailableReason || v->selectedAudio);
  EXPECT_TRUE(v->audioLanguages.empty());
  EXPECT_EQ(serialize_video_item(*v),
            R"({"id":"abc","url":"https://v.example/abc","title":"T","thumbnail":null,)"
            R"("duration":null,"uploader":null,"webpageUrl":"https://v.example/w",)"
            R"("playlistId":null,"playlistTitle":null,"playlistIndex":null,)"
            R"("availableQualities":[],"available":true,"unavailableReason":null,)"
            R"("selected":false,"audioLanguages":[],"selectedAudio":null})");
}

TEST(VideoItem, FullObjectRoundTripsAndPrettyForm) {
  // The values go in by member order. The repeated 1080, the index -1 and a selected but
  // unavailable video are all legal and must survive the round trip unchanged.
  VideoItem v{"id\"1",
              "u",
              "Título / x",
              "th",
              213.0,
              "up",
              "w",
              "PL1",
              "Mix",
              -1,
              {1080, 720, 1080},
              false,
              "Private",
              true,
              {{"pt", "Português"}},
              "pt"};
  std::string compact = serialize_video_item(v);
  EXPECT_NE(compact.find(R"("duration":213.0,)"), std::string::npos);
  EXPECT_NE(compact.find(R"("title":"Título / x")"), std::string::npos);
  EXPECT_EQ(*read_video(compact), v);

  // Emptied so that the pretty form shows both kinds of list: an empty one stays [] on its line, a
  // filled one is spread out. The line breaks and indents inside the literal are part of the
  // expected text.
  v.availableQualities.clear();
  v.audioLanguages = {{"en", "English"}};
  EXPECT_EQ(serialize_video_item_pretty(v), R"({
  "id": "id\"1",
  "url": "u",
  "title": "Título / x",
  "thumbnail": "th",
  "duration": 213.0,
  "uploader": "up",
  "webpageUrl": "w",
  "playlistId": "PL1",
  "playlistTitle": "Mix",
  "playlistIndex": -1,
  "availableQualities": [],
  "available": false,
  "unavailableReason": "Private",
  "selected": true,
  "audioLanguages": [
    {
      "code": "en",
      "name": "English"
    }
  ],
  "selectedAudio": "pt"
})");

  // Neither value has a JSON number, so both are written as null.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    v.duration = bad;
    EXPECT_NE(serialize_video_item(v).find(R"("duration":null,)"), std::string::npos);
  }
}

TEST(VideoItem, AcceptedValues) {
  // availableQualities is left to the cases, since a second one in the same object would be
  // refused as a duplicate.
  const std::string base =
      R"("id":"","url":"","title":"","webpageUrl":"","available":false,"selected":true)";
  struct Case {
    std::string extra;
    std::string written;  // a piece of the written form
  };
  // Some numbers sit on the edges: 9223372036854775807 is the largest i64 and 4294967295 the
  // largest u32. Keys are matched by exact case, so Title counts as unknown and the empty title
  // from the base stays.
  const Case cases[] = {
      {R"("availableQualities":[],"duration":213)", R"("duration":213.0,)"},
      {R"("availableQualities":[],"duration":0.5)", R"("duration":0.5,)"},
      {R"("availableQualities":[],"playlistIndex":-1)", R"("playlistIndex":-1,)"},
      {R"("availableQualities":[],"playlistIndex":9223372036854775807)",
       R"("playlistIndex":9223372036854775807,)"},
      {R"("availableQualities":[1080,720,1080])", R"("availableQualities":[1080,720,1080],)"},
      {R"("availableQualities":[0,4294967295])", R"("availableQualities":[0,4294967295],)"},
      {R"("availableQualities":[],"selectedAudio":null)", R"("selectedAudio":null})"},
      {R"("availableQualities":[],"selectedAudio":"xx")", R"("selectedAudio":"xx"})"},
      {R"("availableQualities":[],"unknown":{"x":[null]},"Title":"other")", R"("title":"",)"},
      // Selected though unavailable is kept as given.
      {R"("availableQualities":[])",
       R"("available":false,"unavailableReason":null,"selected":true,)"},
  };
  for (const auto& c : cases) {
    auto v = read_video(object(base + "," + c.extra));
    ASSERT_TRUE(v.ok()) << c.extra << ": " << v.error().detail;
    EXPECT_NE(serialize_video_item(*v).find(c.written), std::string::npos) << c.extra;
  }
}

TEST(VideoItem, RefusedValuesAndErrorPrecedence) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string no_quals =
      R"("id":"a","url":"u","title":"t","webpageUrl":"w","available":true,"selected":true)";
  // A bad value wins over a missing member: the object without url whose audio track lacks name
  // reports `name`, and a text duration is reported although url is missing too. When both url and
  // selected are missing, url is named. 9223372036854775808 and 4294967296 are one past the i64
  // and u32 ranges, and 720.0 is refused although it is whole.
  const Case cases[] = {
      {minimal_with(R"("audioLanguages":null)"), "invalid type: null, expected a sequence"},
      {minimal_with(R"("duration":"213")"), "invalid type: string \"213\", expected f64"},
      {minimal_with(R"("playlistIndex":3.0)"), "invalid type: floating point `3.0`, expected i64"},
      {minimal_with(R"("playlistIndex":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {object(no_quals + R"(,"availableQualities":[-1])"),
       "invalid value: integer `-1`, expected u32"},
      {object(no_quals + R"(,"availableQualities":[4294967296])"),
       "invalid value: integer `4294967296`, expected u32"},
      {object(no_quals + R"(,"availableQualities":[720.0])"),
       "invalid type: floating point `720.0`, expected u32"},
      {object(no_quals + R"(,"availableQualities":null)"),
       "invalid type: null, expected a sequence"},
      {object(
           R"("id":"a","title":"t","webpageUrl":"w","availableQualities":[],"available":true,"selected":true,"available2":1,"availableX":null,"duration":1,"audioLanguages":[{"code":"x"}])"),
       "missing field `name`"},
      {object(R"("id":"a","title":"t","webpageUrl":"w","availableQualities":[],"available":null)"),
       "invalid type: null, expected a boolean"},
      {object(R"("id":"a","title":"t","webpageUrl":"w","availableQualities":[],"available":true)"),
       "missing field `url`"},
      {object(
           R"("id":"a","title":"t","webpageUrl":"w","availableQualities":[],"available":true,"duration":"1")"),
       "invalid type: string \"1\", expected f64"},
      {object(
           R"("id":"a","url":"u","Title":"t","webpageUrl":"w","availableQualities":[],"available":true,"selected":true)"),
       "missing field `title`"},
      {R"("abc")", "invalid type: string \"abc\", expected struct VideoItem"},
      {minimal_with(R"("audioLanguages":[["en"]])"),
       "invalid length 1, expected struct AudioTrack with 2 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;

  // Every key, given twice in file text, is refused by name.
  auto full = serialize_video_item(*read_video(object(kMinimal)));
  auto value = json::parse(full);
  ASSERT_TRUE(value.ok());
  for (const auto& member : value->as_object()) {
    // Cuts off the closing brace and adds the member a second time, so for id the text ends in
    // ,"id":"abc"}. Members whose value is null are refused as well: the check goes by key, not by
    // value.
    std::string twice = full.substr(0, full.size() - 1) + ",\"" + member.key +
                        "\":" + json::write(member.value) + "}";
    EXPECT_EQ(read_error(twice), "duplicate field `" + member.key + "`");
  }
  EXPECT_EQ(read_error(minimal_with(R"("audioLanguages":[{"code":"a","name":"b","code":"c"}])")),
            "duplicate field `code`");
}

TEST(VideoItem, ArrayForm) {
  // Fourteen values, ending with selected. The two positions after it, audioLanguages and
  // selectedAudio, may be left out.
  const std::string v14 = R"("a","u","t",null,null,null,"w",null,null,null,[720],true,null,true)";
  struct Case {
    std::string values;
    std::string outcome;  // "" when accepted
  };
  // Lengths 14, 15 and 16 pass; 13 is too short and 17 too long, and the message for 13 still
  // speaks of the full 16. Tracks inside the array may be objects or arrays themselves.
  const Case cases[] = {
      {v14, ""},
      {v14 + R"(,[{"code":"en","name":"English"}])", ""},
      {v14 + R"(,[["en","English"]],"en")", ""},
      {R"("a","u","t",null,null,null,"w",null,null,null,[720],true,null)",
       "invalid length 13, expected struct VideoItem with 16 elements"},
      {v14 + R"(,[],"en",1)", "invalid length 17, expected fewer elements in array"},
      {R"("a","u","t",null,"1",null,"w",null,null,null,[720],true,null,true)",
       "invalid type: string \"1\", expected f64"},
  };
  for (const auto& c : cases) {
    auto v = read_video("[" + c.values + "]");
    if (c.outcome.empty()) {
      ASSERT_TRUE(v.ok()) << c.values << ": " << v.error().detail;
      EXPECT_EQ(v->availableQualities, std::vector<uint32_t>{720});
    } else {
      ASSERT_FALSE(v.ok()) << c.values;
      EXPECT_EQ(v.error().detail, c.outcome);
    }
  }
  auto v = read_video("[" + v14 + "]");
  EXPECT_TRUE(v->audioLanguages.empty());
  EXPECT_FALSE(v->selectedAudio);
  auto v16 = read_video("[" + v14 + R"(,[["en","English"]],"en"])");
  EXPECT_EQ(v16->audioLanguages, (std::vector<AudioTrack>{{"en", "English"}}));
  EXPECT_EQ(v16->selectedAudio, "en");
}

TEST(StartDownloadsRequest, Reader) {
  // Parses with the last of repeated keys kept, so the request reader itself does not meet a
  // duplicate.
  auto arg = [](std::string_view text) {
    auto value = json::parse(text, {json::Duplicates::LastWins});
    EXPECT_TRUE(value.ok()) << text;
    return visit_start_downloads_request(*value);
  };
  const std::string video = object(kMinimal);
  struct Case {
    std::string text;
    std::string message;  // "" when accepted
  };
  // In array form the order is videos, format, quality. The first case lacks both videos and
  // format, and videos is named. One bad video behind two good ones refuses the whole request.
  const Case cases[] = {
      {R"({"quality":"best"})", "missing field `videos`"},
      {R"({"videos":[],"format":"mp4","quality":"best","extra":1})", ""},
      {"[[" + video + R"(],"mp3","best"])", ""},
      {R"([[],"mp4"])", "invalid length 2, expected struct StartDownloadsRequest with 3 elements"},
      {R"({"videos":{},"format":"mp4","quality":"best"})",
       "invalid type: map, expected a sequence"},
      {R"({"videos":[],"format":4,"quality":"best"})",
       "invalid type: integer `4`, expected a string"},
      {"{\"videos\":[" + video + "," + video + R"(,{"url":"u"}],"format":"mp4","quality":"720"})",
       "missing field `id`"},
      {"5", "invalid type: integer `5`, expected struct StartDownloadsRequest"},
  };
  for (const auto& c : cases) {
    auto r = arg(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().detail;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().detail, c.message) << c.text;
    }
  }
  // An argument's repeated key keeps its last value.
  auto last = arg(R"({"videos":[],"format":"mp4","format":"mp3","quality":"best"})");
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->format, "mp3");
}

TEST(AnalyzeResult, Writers) {
  EXPECT_EQ(serialize_analyze_result({}),
            R"({"videos":[],"playlists":[],"invalidUrls":[],"warnings":[]})");
  AnalyzeResult r;
  r.videos.push_back(*read_video(object(kMinimal)));
  r.playlists.push_back({"PL1", "Mix", 18446744073709551615ull});
  r.invalidUrls = {"ftp://x"};
  r.warnings = {"Line\nbreak\x01"};
  std::string text = serialize_analyze_result(r);
  EXPECT_EQ(text.substr(0, 17), R"({"videos":[{"id":)");
  EXPECT_NE(
      text.find(R"("playlists":[{"id":"PL1","title":"Mix","videoCount":18446744073709551615}],)"
                R"("invalidUrls":["ftp://x"],"warnings":["Line\nbreak\u0001"]})"),
      std::string::npos);

  EXPECT_EQ(serialize_audio_probe_results({}), "[]");
  EXPECT_EQ(serialize_audio_probe_results({{"a", {}}, {"b", {{"en", "English"}}}}),
            R"([{"id":"a","audioLanguages":[]},)"
            R"({"id":"b","audioLanguages":[{"code":"en","name":"English"}]}])");
}

}  // namespace
}  // namespace halvexa
