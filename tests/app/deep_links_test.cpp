/*
 * Checks how halvexa: links are judged, recorded and reported. The first tests call the judging
 * functions directly and compare outcomes as text; the DeepLinks fixture then sends links through
 * the handler of a test application and looks at the events sent, the log lines, the pending
 * results and how often the window was shown. The fixture's clock moves only when a test moves it,
 * so the time limits are tested to the millisecond without sleeping.
 */
#include "app/deep_links.hpp"

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "shared/context.hpp"
#include "support/recording_desktop.hpp"
#include "support/test_app.hpp"

namespace halvexa {
namespace {

using namespace std::chrono_literals;
using Reason = DeepLinkRejectReason;

const std::string kVideo = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// Encoding keeps the target in one piece: the & in "&t=42s" becomes %26, where a raw one would
// start another parameter of the outer link.
std::string link_for(std::string_view target, std::string_view prefix = "halvexa://add?url=") {
  return std::string(prefix) + url::percent_encode(target, url::EncodeSet::Component);
}

// The word "accepted" keeps a target apart from a reason's name, and a failed comparison then
// prints readable text instead of a variant.
std::string describe(const DeepLinkOutcome& o) {
  if (auto* t = std::get_if<std::string>(&o)) return "accepted " + *t;
  return std::string(deep_link_reject_reason_log_name(std::get<Reason>(o)));
}

TEST(DeepLinkOutcome, TableOfLinks) {
  struct Case {
    std::string link;
    DeepLinkOutcome expected;
  };
  // A target of exactly n characters that stays a YouTube video link.
  auto target_of = [](size_t n) {
    // The fixed part is 46 characters, so 2,048 takes 2,002 letters; n must not be below 46, or
    // the unsigned subtraction would wrap round. Even encoded, these links stay far below 8,192
    // bytes, so only the limit on the target can refuse them.
    std::string t = kVideo + "&x=";
    t.append(n - t.size(), 'a');
    return t;
  };
  // A link of exactly n bytes: a valid video link and a padding pair.
  auto link_of = [](size_t n) {
    // The padding sits in a parameter of its own, so the target stays short and only the length of
    // the whole link is tested.
    std::string l = link_for(kVideo) + "&pad=";
    l.append(n - l.size(), 'p');
    return l;
  };
  // Accepted YouTube targets are expected as the plain watch link, with extra parameters gone. The
  // link with a NUL is given its length of 21, since a plain literal would end at the NUL. The
  // bytes C2 85 are a control character: trimmed at the end of a target, refused inside it; the
  // literal is split there so that b is not read as a hex digit. In the last row a bad character
  // outranks excess length.
  const Case cases[] = {
      {link_for(kVideo + "&t=42s&si=share"), kVideo},
      {link_for("https://youtu.be/dQw4w9WgXcQ"), kVideo},
      {link_for("https://vimeo.com/123456"), std::string("https://vimeo.com/123456")},
      {link_for(kVideo, "halvexa:///add?url="), kVideo},
      {link_for(kVideo, "halvexa:/add?url="), kVideo},
      {link_for(kVideo, "HALVEXA://ADD?URL="), kVideo},
      {"  " + link_for(kVideo) + "\n", kVideo},
      {link_for(kVideo, "halvexa://add?other=1&url="), kVideo},
      {link_for(kVideo, "halvexa:add?url="), Reason::Malformed},
      {link_for(kVideo, "halvexa://open?url="), Reason::Malformed},
      {link_for(kVideo, "other://add?url="), Reason::Malformed},
      {link_for(kVideo, "halvexa://add?url=x|"), Reason::Malformed},
      {std::string("halvexa://add?url=a\0b", 21), Reason::Malformed},
      {"", Reason::Malformed},
      {"   ", Reason::Malformed},
      {"--x=HALVEXA://add?url=" + kVideo, Reason::Malformed},
      {"halvexa://add", Reason::MissingUrl},
      {"halvexa://add?u=1", Reason::MissingUrl},
      {"halvexa://add?url=", Reason::MissingUrl},
      {"halvexa://add?url=+%20+", Reason::MissingUrl},
      {link_for("https://www.youtube.com/watch?v=a b"), Reason::Malformed},
      {link_for("https://www.youtube.com/watch?v=a\tb"), Reason::Malformed},
      {link_for("https://www.youtube.com\\watch?v=dQw4w9WgXcQ"), Reason::Malformed},
      {link_for("https://user@www.youtube.com/watch?v=dQw4w9WgXcQ"), Reason::Malformed},
      {link_for("https://:pw@www.youtube.com/watch?v=dQw4w9WgXcQ"), Reason::Malformed},
      {link_for("https://www.youtube.com/watch?v=a\xc2\x85"
                "b"),
       Reason::Malformed},
      {link_for("https://vimeo.com/1\xc2\x85"), std::string("https://vimeo.com/1")},
      {link_for("not a link"), Reason::Malformed},
      {link_for("ftp://www.youtube.com/watch?v=dQw4w9WgXcQ"), Reason::NotHttp},
      {link_for("file:///etc/passwd"), Reason::NotHttp},
      {link_for("javascript:alert(1)"), Reason::NotHttp},
      {link_for("https://www.udemy.com/course/x"), Reason::Blocked},
      {link_for("https://example.com/video"), Reason::Unsupported},
      {link_for(target_of(2048)), kVideo},
      {link_for(target_of(2049)), Reason::TooLong},
      {link_of(8192), kVideo},
      {link_of(8193), Reason::TooLong},
      {link_of(8193) + "|", Reason::Malformed},
  };
  for (const auto& c : cases) {
    // Cut short because some of the links run to 8 KB.
    SCOPED_TRACE(c.link.substr(0, 120));
    EXPECT_EQ(describe(deep_link_outcome(c.link)), describe(c.expected));
  }
}

TEST(DeepLinkOutcome, TargetChecksOnTheirOwn) {
  // These targets are passed already decoded, without the halvexa: link around them.
  EXPECT_EQ(describe(validate_link_target("  ")), "MissingUrl");
  EXPECT_EQ(describe(validate_link_target(" https://vimeo.com/1 ")),
            "accepted https://vimeo.com/1");
  EXPECT_EQ(describe(validate_link_target("HTTPS://VIMEO.COM/1")), "accepted https://vimeo.com/1");
  // Characters, not bytes: 2,048 two-byte letters are within the limit.
  std::string wide = "https://vimeo.com/";
  while (text::utf8_length(wide) < 2048) wide += "\xc3\xa9";
  // The text is 18 characters and 2,030 letters of two bytes, 4,078 bytes in all, so a limit
  // counted in bytes would refuse it. Only TooLong is ruled out; any other outcome passes.
  EXPECT_NE(describe(validate_link_target(wide)), "TooLong");
  EXPECT_EQ(describe(validate_link_target(wide + "\xc3\xa9")), "TooLong");
}

TEST(DeepLinkArgs, PickedOutIgnoringCase) {
  EXPECT_TRUE(is_deep_link_arg("halvexa://add?url=x"));
  // The scheme counts anywhere in the argument, so this one is picked out here and later refused
  // as malformed rather than ignored. Without the colon the bare name is not a link.
  EXPECT_TRUE(is_deep_link_arg("--x=HALVEXA://add"));
  EXPECT_TRUE(is_deep_link_arg("open HaLvExA:now"));
  EXPECT_FALSE(is_deep_link_arg("halvexa"));
  EXPECT_FALSE(is_deep_link_arg("--automation"));
}

class DeepLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = app_.context();
    desktop_.fill(context_->host);
    // The state asks this function for the time, so adding to now_ is all a test needs to do to
    // let time pass.
    context_->deep_links = std::make_shared<DeepLinkState>([this] { return now_; });
  }
  std::vector<std::string> results() {
    std::vector<std::string> out;
    for (const auto& e : app_.host().events_named("deeplink://result")) out.push_back(e.payload);
    return out;
  }
  // Joins level and message only, leaving out the entry's other details so that whole lists can be
  // compared.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& e : context_->log->entries()) out.push_back(e.level + " " + e.message);
    return out;
  }

  testing::TestApp app_;
  testing::RecordingDesktop desktop_;
  std::shared_ptr<AppContext> context_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

TEST_F(DeepLinks, AcceptedAndRefusedLinksAreLoggedKeptAndSent) {
  handle_deep_links(*context_, {link_for(kVideo + "&t=1"), link_for("ftp://x.com/1")});
  // Ids count up from 1 across accepted and refused links alike, and the refused result does not
  // repeat the link.
  EXPECT_EQ(
      results(),
      (std::vector<std::string>{
          R"({"id":1,"accepted":true,"url":"https://www.youtube.com/watch?v=dQw4w9WgXcQ","reason":null})",
          R"({"id":2,"accepted":false,"url":null,"reason":"not_http"})"}));
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"info Deep link added to the paste box (YouTube)",
                                      "warn Deep link rejected (NotHttp)"}));
  EXPECT_EQ(context_->deep_links->pending().size(), 2u);
  // One batch raises the window once, however many links it holds.
  EXPECT_EQ(desktop_.count("show"), 1);
}

TEST_F(DeepLinks, SiteNamesInTheLog) {
  handle_deep_links(*context_,
                    {link_for("https://vimeo.com/7"), link_for("https://x.com/a/status/1")});
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"info Deep link added to the paste box (Vimeo)",
                                                   "info Deep link added to the paste box (X)"}));
}

TEST_F(DeepLinks, RepeatsWithinTheWindowAreDroppedSilently) {
  const std::string link = link_for(kVideo);
  const std::string refused = "halvexa://open";
  handle_deep_links(*context_, {link, refused});
  now_ += 1499ms;
  // The same target through another spelling has the same key.
  handle_deep_links(*context_, {link_for("https://youtu.be/dQw4w9WgXcQ"), refused});
  // Still the two results of the first batch: the short link leads to the same target, so it
  // counts as a repeat 1,499 ms later.
  EXPECT_EQ(results().size(), 2u);
  EXPECT_EQ(log_lines().size(), 2u);
  // The first arrival's time counts: 1,500 ms after it the key is gone.
  now_ += 1ms;
  handle_deep_links(*context_, {link, refused});
  auto sent = results();
  ASSERT_EQ(sent.size(), 4u);
  // The id is 3, so the dropped repeats used up no ids.
  EXPECT_EQ(
      sent[2],
      R"({"id":3,"accepted":true,"url":"https://www.youtube.com/watch?v=dQw4w9WgXcQ","reason":null})");
  // A refused link's key is the link as received: another spelling is new.
  handle_deep_links(*context_, {refused + " "});
  EXPECT_EQ(results().size(), 5u);
}

TEST_F(DeepLinks, TheRecentListHoldsThirtyTwoKeys) {
  std::vector<std::string> links;
  // Each link differs, and the clock stands still, so a key can leave the list only by being
  // pushed out.
  for (int i = 0; i < 33; ++i) links.push_back("halvexa://bad" + std::to_string(i));
  handle_deep_links(*context_, links);
  EXPECT_EQ(results().size(), 33u);
  // The second key is still there, the first was pushed out.
  handle_deep_links(*context_, {links[1], links[0]});
  // Only links[0] adds a result. The order matters: sent first, it would have pushed out the key
  // of links[1], and both would count as new.
  EXPECT_EQ(results().size(), 34u);
}

TEST_F(DeepLinks, PendingResultsKeepTheLatestTwentyUntilAcknowledged) {
  for (int i = 1; i <= 21; ++i)
    handle_deep_links(*context_, {link_for("https://vimeo.com/" + std::to_string(i))});
  commands::Dispatcher d(context_, commands::application_commands());
  auto peek = d.call_now("peek_deep_link_results");
  ASSERT_TRUE(peek.ok);
  auto listed = json::parse(peek.json);
  // Of the ids 1 to 21 the oldest was dropped, leaving 2 to 21.
  ASSERT_EQ(listed->as_array().size(), 20u);
  EXPECT_EQ(listed->as_array().front().find("id")->as_uint(), 2u);
  EXPECT_EQ(listed->as_array().back().find("id")->as_uint(), 21u);
  // Peeking takes nothing away.
  EXPECT_EQ(d.call_now("peek_deep_link_results"), peek);

  // Neither an empty list nor unknown ids take anything away: 1 was already pushed out and 999 was
  // never given.
  for (const char* args : {R"({"ids":[]})", R"({"ids":[1,999]})"}) {
    EXPECT_EQ(d.call_now("ack_deep_link_results", args), commands::Answer::null());
    EXPECT_EQ(d.call_now("peek_deep_link_results"), peek);
  }
  EXPECT_EQ(d.call_now("ack_deep_link_results", R"({"ids":[2,5,21]})"), commands::Answer::null());
  auto left = context_->deep_links->pending();
  // Taking 2, 5 and 21 from the twenty leaves 3, 4, 6 and so on up to 20, so the third entry is 6.
  ASSERT_EQ(left.size(), 17u);
  EXPECT_EQ(left.front().id, 3u);
  EXPECT_EQ(left[2].id, 6u);
  EXPECT_EQ(left.back().id, 20u);
}

TEST_F(DeepLinks, CommandsWithoutTheStateAnswerEmpty) {
  context_->deep_links.reset();
  commands::Dispatcher d(context_, commands::application_commands());
  // Without the state the commands still succeed, with an empty list and null, instead of failing.
  EXPECT_EQ(d.call_now("peek_deep_link_results").json, "[]");
  EXPECT_EQ(d.call_now("ack_deep_link_results", R"({"ids":[1]})"), commands::Answer::null());
  // Before the state exists links are not handled, but the window shows.
  handle_deep_links(*context_, {link_for(kVideo)});
  EXPECT_TRUE(results().empty());
  EXPECT_EQ(desktop_.count("show"), 1);
}

TEST_F(DeepLinks, AFloodRaisesTheWindowAtMostEveryHalfSecond) {
  for (int i = 0; i < 10; ++i) {
    handle_deep_links(*context_, {link_for("https://vimeo.com/" + std::to_string(i))});
    now_ += 100ms;
  }
  // The limit holds back only the window; every link still gets its result.
  EXPECT_EQ(results().size(), 10u);
  EXPECT_EQ(desktop_.count("show"), 2);  // at 0 ms and at 500 ms
}

TEST_F(DeepLinks, ASecondLaunchGivesOneResultPerLink) {
  const std::string refused = "--x=HALVEXA://add?url=" + kVideo;
  // The program path and --verbose are passed over, and the results follow the order of the
  // arguments. The second launch repeats the refused link at the same moment, so it adds nothing.
  on_second_instance(*context_, {"/usr/bin/halvexa", "--verbose", refused, link_for(kVideo)});
  on_second_instance(*context_, {"/usr/bin/halvexa", refused});
  EXPECT_EQ(
      results(),
      (std::vector<std::string>{
          R"({"id":1,"accepted":false,"url":null,"reason":"malformed"})",
          R"({"id":2,"accepted":true,"url":"https://www.youtube.com/watch?v=dQw4w9WgXcQ","reason":null})"}));
  // A launch without links only brings the window back.
  now_ += 600ms;
  on_second_instance(*context_, {"/usr/bin/halvexa"});
  EXPECT_EQ(results().size(), 2u);
  // One show came from the first launch and one from this one, 600 ms later; the launch between
  // them fell within the half second.
  EXPECT_EQ(desktop_.count("show"), 2);
}

TEST_F(DeepLinks, SetupHandlesTheStartupLinks) {
  // Taking the fixture's state away shows that setup makes its own before it handles the links.
  context_->deep_links.reset();
  desktop_.set_startup_links({link_for("https://vimeo.com/9")});
  setup_deep_links(*context_);
  ASSERT_TRUE(context_->deep_links);
  EXPECT_EQ(results(),
            (std::vector<std::string>{
                R"({"id":1,"accepted":true,"url":"https://vimeo.com/9","reason":null})"}));
}

}  // namespace
}  // namespace halvexa
