/*
 * Checks two ways of looking up video data: oEmbed over HTTP and yt-dlp run in batches.
 * AnalysisWorld stands in for both: a test sets the answers or FakeCase results, calls the lookup,
 * then reads back the recorded requests or runs. The oEmbed tests go from building the address
 * through reading the answer to whole lookups. The probe tests share a fixture and follow links
 * into chunks, one command line for each chunk, and printed lines back into videos.
 */
#include "downloader/metadata/lookups.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "downloader/metadata/analysis_world.hpp"

namespace halvexa {
namespace {

using testing::AnalysisWorld;
using testing::FakeCase;
using testing::links_of;
using namespace std::chrono_literals;

const std::string kWatch = "https://www.youtube.com/watch?v=";

// The id is encoded twice, once inside the watch link and once more when that link becomes the url
// parameter. So "&" turns into %26 and then %2526, and a space turns into "+" and then %2B. With a
// single pass the "&" of the id would split the outer query.
TEST(OembedRequest, WatchLinkIsOneEncodedComponent) {
  EXPECT_EQ(
      oembed_request_url("https://e/o", "a&b=c d/é"),
      "https://e/o?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Da%2526b%253Dc%2Bd%252F%25C3%25A9"
      "&format=json");
  EXPECT_EQ(oembed_request_url("https://www.youtube.com/oembed", "abc"),
            "https://www.youtube.com/oembed?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Dabc"
            "&format=json");
  EXPECT_EQ(default_oembed_endpoint(), "https://www.youtube.com/oembed");
}

TEST(OembedAnswer, RecordFromTheThreeKeys) {
  auto full = video_from_oembed_answer(
      "abc", R"({"title":"T","thumbnail_url":"","author_name":"A","type":"video"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, "abc");
  EXPECT_EQ(full->url, kWatch + "abc");
  EXPECT_EQ(full->webpageUrl, kWatch + "abc");
  // A present but empty thumbnail_url is kept as it is; the address made from the id replaces a
  // missing key, as the bare answer below shows.
  EXPECT_EQ(full->thumbnail, "");
  EXPECT_EQ(full->uploader, "A");
  EXPECT_TRUE(full->available && full->selected);
  EXPECT_EQ(full->duration, std::nullopt);

  auto bare = video_from_oembed_answer("abc", R"({"title":"T"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->thumbnail, "https://i.ytimg.com/vi/abc/mqdefault.jpg");
  EXPECT_EQ(bare->uploader, std::nullopt);

  // A title that is a non-empty string is what makes an answer usable. An empty or numeric title,
  // a missing one, text that is not JSON, an array and an empty body each give no video.
  for (const char* body : {R"({"title":""})", R"({"title":5})", "{}", "Not Found", "[1]", ""})
    EXPECT_FALSE(video_from_oembed_answer("abc", body)) << body;
}

TEST(OembedLookup, AsksTheEndpointAndGivesUpInTime) {
  AnalysisWorld world;
  world.answer("abc", AnalysisWorld::oembed_body("Found"));
  world.answer("slow", "stall");
  auto ctx = world.context();
  http::ClientOptions options;
  options.ca_file = ctx.analysis.ca_file;
  options.total_timeout = 5s;
  http::Client client(options);
  // Lowered between the two constructions, so impatient gets 300 ms for the stalled answer and the
  // test does not wait out the 5 seconds of client.
  options.total_timeout = 300ms;
  http::Client impatient(options);

  auto found = lookup_oembed("https://youtu.be/abc", client, ctx.analysis.oembed_endpoint);
  EXPECT_EQ(found.link, "https://youtu.be/abc");
  ASSERT_TRUE(found.video);
  EXPECT_EQ(found.video->title, "Found");
  // The youtu.be link was reduced to its id and asked for as a watch link, while the result above
  // still carries the link as given. The exact list holds just here, before later lookups add
  // requests.
  EXPECT_EQ(world.oembed_requests(),
            (std::vector<std::string>{"/oembed?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Dabc"
                                      "&format=json"}));
  EXPECT_EQ(world.oembed_agents(), (std::vector<std::string>{"Halvexa/1.0"}));

  EXPECT_FALSE(lookup_oembed(kWatch + "slow", impatient, ctx.analysis.oembed_endpoint).video);
  EXPECT_FALSE(lookup_oembed(kWatch + "nobody", client, ctx.analysis.oembed_endpoint).video);
  // No video id: no request at all.
  std::size_t before = world.oembed_requests().size();
  EXPECT_FALSE(
      lookup_oembed("https://www.youtube.com/feed/trending", client, ctx.analysis.oembed_endpoint)
          .video);
  EXPECT_EQ(world.oembed_requests().size(), before);

  // The batch form returns one result for each link in the order given. A link without an id or
  // without an answer keeps its place with no video, and the repeated link gets its own result, so
  // callers can match by index.
  auto all = lookup_oembed_all(
      {kWatch + "abc", "https://www.youtube.com/", kWatch + "nobody", kWatch + "abc"}, client,
      ctx.analysis.oembed_endpoint);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(all[0].video);
  EXPECT_FALSE(all[1].video);
  EXPECT_FALSE(all[2].video);
  EXPECT_TRUE(all[3].video);
  EXPECT_EQ(all[2].link, kWatch + "nobody");
}

// GoogleTest builds a new fixture object for each test, so answers and recorded runs do not leak
// from one test into another.
class ProbeTest : public ::testing::Test {
 protected:
  ToolPaths tools() const { return {world_.ytdlp(), world_.ffmpeg()}; }
  // With nothing added per link, 5 seconds is the limit whether a batch holds one link or
  // thousands, which keeps a hanging run short.
  AnalysisTimeouts short_timeouts() const {
    AnalysisTimeouts t;
    t.probe_base = 5000ms;
    t.probe_per_link = 0ms;
    return t;
  }
  AnalysisWorld world_;
  AppSettings settings_;
};

// The default limit is a base of 40 s plus a share for each link: 40 + 5 * 8 = 80 s for five
// links, and the bare base for none.
TEST_F(ProbeTest, TimeOutGrowsWithTheLinks) {
  EXPECT_EQ(probe_batch_timeout(AnalysisTimeouts{}, 5), 80s);
  EXPECT_EQ(probe_batch_timeout(AnalysisTimeouts{}, 0), 40s);
}

TEST_F(ProbeTest, PrintedVideosAreReadAndPairedWithTheirOwnLinks) {
  // Three links; yt-dlp prints nothing for the second and exits with 1.
  std::string out =
      R"({"id":"aaa","title":"A","webpage_url":"https://www.youtube.com/watch?v=aaa"})"
      "\n"
      R"({"id":"ccc","_type":"playlist","entries":[null]})"
      "\n";
  // The first argument lists answers for particular links, the second answers the remaining runs.
  // With an empty list this one result serves whatever is run.
  world_.set_cases({}, FakeCase{{}, out, "ERROR: [youtube] bbb: Private video", 1});
  std::vector<std::string> links = {kWatch + "aaa", kWatch + "bbb", kWatch + "ccc"};
  auto r = probe_video_batch(tools(), settings_, links, short_timeouts());
  // Exit code 1 does not fail the batch as long as some videos were printed.
  ASSERT_TRUE(r.ok()) << app_error_message(r.error());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].id, "aaa");
  // The placeholder of the third value carries the third link, not the second.
  EXPECT_EQ((*r)[1].id, "unavailable-0");
  EXPECT_EQ((*r)[1].url, kWatch + "ccc");

  auto runs = world_.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(links_of(runs[0]), links);
  auto own = probe_batch_args();
  own.push_back("--");
  // own has four entries by now and three links follow it, so the range runs from seven before the
  // end to three before the end. The "--" ends the options, so what follows is read as a link even
  // if it starts with a dash.
  std::vector<std::string> tail(runs[0].end() - static_cast<std::ptrdiff_t>(own.size() + 3),
                                runs[0].end() - 3);
  EXPECT_EQ(tail, own);
  EXPECT_EQ(own,
            (std::vector<std::string>{"--dump-json", "--ignore-errors", "--no-playlist", "--"}));
}

// A chunk may fill the bound exactly: "aaaa" and "bbbb" count 5 + 5 = 10 and stay together, while
// "c" would add 2 more and opens a new chunk. A link over the bound gets a chunk to itself instead
// of being dropped, and no links give no chunk rather than an empty one.
TEST(ProbeChunks, CutInOrderAtTheByteBound) {
  using Chunks = std::vector<std::vector<std::string>>;
  struct Case {
    std::vector<std::string> links;
    std::size_t max;
    Chunks expected;
  };
  // Each link counts its length and one byte for its terminator.
  const Case cases[] = {
      {{}, 10, {}},
      {{"aaaa", "bbbb"}, 10, {{"aaaa", "bbbb"}}},
      {{"aaaa", "bbbb", "c"}, 10, {{"aaaa", "bbbb"}, {"c"}}},
      {{"a-link-longer-than-the-bound", "d"}, 10, {{"a-link-longer-than-the-bound"}, {"d"}}},
      {{"aaaa", "a-link-longer-than-the-bound"}, 10, {{"aaaa"}, {"a-link-longer-than-the-bound"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_batch_chunks(c.links, c.max), c.expected);
}

TEST_F(ProbeTest, FortyThousandLinksAreProbedInBoundedCommandLines) {
  // One command line for all of them would pass the system's limit (E2BIG).
  std::vector<std::string> links;
  // Each link has 32 + 9 = 41 characters, 42 bytes with its terminator, so 40,000 of them come to
  // 1,680,000 bytes.
  for (int i = 0; i < 40'000; ++i) links.push_back(kWatch + "v" + std::to_string(10'000'000 + i));
  std::string out = R"({"id":"v10039999","title":"Last","webpage_url":")" + links.back() + "\"}\n";
  // Just the chunk with the last link prints a video. The others print nothing, which would be an
  // error for a lone batch but must not spoil the joined result.
  world_.set_cases({FakeCase{{links.back()}, out, "", 0}}, FakeCase{{}, "", "", 0});
  auto r = probe_video_batch(tools(), settings_, links, short_timeouts());
  ASSERT_TRUE(r.ok()) << app_error_message(r.error());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].id, "v10039999");

  auto runs = world_.runs();
  EXPECT_GT(runs.size(), 1u);
  std::vector<std::string> probed;
  for (const auto& run : runs) {
    auto l = links_of(run);
    std::size_t bytes = 0;
    for (const auto& link : l) bytes += link.size() + 1;
    EXPECT_LE(bytes, kProbeBatchMaxLinkBytes);
    probed.insert(probed.end(), l.begin(), l.end());
  }
  // The runs put end to end give back the input, so cutting has lost, repeated and reordered
  // nothing.
  EXPECT_EQ(probed, links);
}

TEST_F(ProbeTest, AStoppedProbeEndsItsRunAndStartsNoOther) {
  world_.set_cases({}, FakeCase{{}, "", "", 0, true});
  std::vector<std::string> links;
  for (int i = 0; i < 20'000; ++i) links.push_back(kWatch + "v" + std::to_string(10'000'000 + i));
  std::stop_source stop;
  // Waits until a run is recorded, so the stop arrives during a run and not before the first. The
  // thread is declared after stop and joins when destroyed, so the stop source it refers to
  // outlives it.
  std::jthread stopper([&] {
    while (world_.runs().empty()) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  auto r = probe_video_batch(tools(), settings_, links, short_timeouts(), stop.get_token());
  ASSERT_FALSE(r.ok());
  // This text tells a stop apart from a time-out, which the hanging run would otherwise reach
  // after 5 seconds.
  EXPECT_EQ(app_error_message(r.error()), "The run was stopped.");
  EXPECT_EQ(world_.runs().size(), 1u);
}

TEST_F(ProbeTest, ReadsAFullDumpOfOverAMegabyteOnOneLine) {
  // Real dumps reach 1-2 MB a line, mostly automatic captions with long addresses.
  auto dump = json::parse(text::trim(testing::ytdlp_fixture("video_full.json")));
  ASSERT_TRUE(dump.ok());
  json::Value captions = json::Value::object();
  // 300 languages with 6 addresses of 841 characters each make 1,513,800 characters, enough to
  // pass the size check below.
  for (int lang = 0; lang < 300; ++lang) {
    json::Value formats = json::Value::array();
    for (int f = 0; f < 6; ++f) {
      json::Value entry = json::Value::object();
      entry.set("url", "https://www.youtube.com/api/timedtext?ei=" + std::string(800, 'q'));
      formats.push_back(std::move(entry));
    }
    captions.set("l" + std::to_string(lang), std::move(formats));
  }
  dump->set("automatic_captions", std::move(captions));
  std::string line = json::write(*dump);
  ASSERT_GT(line.size(), 1'500'000u);
  // The log line ahead of the dump is not JSON and has to be skipped without losing the video.
  world_.set_cases({}, FakeCase{{}, "[youtube] Extracting URL\n" + line + "\n", "", 0});
  auto r = probe_video_batch(tools(), settings_, {kWatch + "dQ8wA4rT1yU"}, short_timeouts());
  ASSERT_TRUE(r.ok()) << app_error_message(r.error());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].availableQualities, (std::vector<uint32_t>{144, 240, 360, 480, 720, 1080}));
  EXPECT_EQ((*r)[0].audioLanguages.size(), 3u);
}

// Exit code 0 is no success when no video could be read: the message then comes from the error
// output, or is a general one if that is empty too. The hanging run gets 300 ms, the others 5
// seconds so that a slow machine does not turn them into time-outs.
TEST_F(ProbeTest, FailuresCarryTheClassifiedErrorOrTheTimeOut) {
  struct Case {
    FakeCase run;
    std::string message;
  };
  const Case cases[] = {
      {{{}, "", "", 0}, "The download could not be completed."},
      {{{}, "garbage\n{broken\n", "ERROR: [youtube] x: Video unavailable", 0}, "Video unavailable"},
      {{{}, "", "ERROR: Private video", 1}, "Private video"},
      {{{}, "", "", 0, true}, "Timed out while contacting YouTube."},
  };
  auto timeouts = short_timeouts();
  for (const auto& c : cases) {
    timeouts.probe_base = c.run.hang ? 300ms : 5000ms;
    world_.set_cases({}, c.run);
    auto r = probe_video_batch(tools(), settings_, {kWatch + "x"}, timeouts);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(app_error_message(r.error()), c.message);
  }
}

// The 35 ids run from v100 to v134, and three links that must not count are put in after the
// first. The cut at 30 comes after filtering, so the last one probed is v129.
TEST_F(ProbeTest, AudioLanguagesOfUpToThirtyDistinctVideos) {
  std::vector<std::string> links;
  for (int i = 0; i < 35; ++i) links.push_back(kWatch + "v" + std::to_string(100 + i) + "abcdefg");
  // Duplicates in another spelling, a playlist and another site are left out.
  links.insert(links.begin() + 1, "https://youtu.be/v100abcdefg");
  links.insert(links.begin() + 2, "https://www.youtube.com/playlist?list=PL123");
  links.insert(links.begin() + 3, "https://vimeo.com/5");

  std::string answer = testing::ytdlp_fixture("video_full.json");
  // Matches the second chunk, v104 to v107, through one of its four links; the whole chunk then
  // yields nothing.
  world_.set_cases({FakeCase{{kWatch + "v104abcdefg"}, "", "ERROR: Private video", 1}},
                   FakeCase{{}, answer, "", 0});
  auto ctx = world_.context();
  auto r = probe_audio_languages(ctx, links);
  ASSERT_TRUE(r.ok()) << app_error_message(r.error());

  auto runs = world_.runs();
  std::vector<std::size_t> sizes;
  std::vector<std::string> probed;
  for (const auto& run : runs) {
    auto l = links_of(run);
    sizes.push_back(l.size());
    probed.insert(probed.end(), l.begin(), l.end());
  }
  // 7 * 4 + 2 = 30 links in eight runs. One run fails, which leaves seven videos, and these are
  // not merged although they share the fixture's id.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 4, 4, 4, 4, 4, 2}));
  ASSERT_EQ(probed.size(), 30u);
  EXPECT_EQ(probed.front(), kWatch + "v100abcdefg");
  EXPECT_EQ(probed.back(), kWatch + "v129abcdefg");
  // Each successful chunk printed one video; the chunk that failed added nothing.
  ASSERT_EQ(r->size(), 7u);
  EXPECT_EQ((*r)[0].id, "dQ8wA4rT1yU");
  EXPECT_EQ((*r)[0].audioLanguages.size(), 3u);
}

// With no YouTube link there is nothing to run, and the result is an empty success. The tools are
// still checked first, so the same link gives an error when yt-dlp is missing.
TEST_F(ProbeTest, AudioProbeNeedsTheToolsEvenWithoutYoutubeLinks) {
  auto ok = probe_audio_languages(world_.context(), {"https://vimeo.com/1"});
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->empty());
  EXPECT_TRUE(world_.runs().empty());

  auto missing = probe_audio_languages(world_.context({{"YT_DLP_PATH", "/nonexistent/yt-dlp"}}),
                                       {"https://vimeo.com/1"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(app_error_message(missing.error()), "yt-dlp is missing or unavailable");
}

}  // namespace
}  // namespace halvexa
