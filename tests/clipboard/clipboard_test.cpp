#include "clipboard/clipboard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "shared/context.hpp"
#include "support/eventually.hpp"
#include "support/recording_desktop.hpp"
#include "support/test_app.hpp"

namespace halvexa {
namespace {

using Reads = std::vector<std::optional<std::string>>;
using Links = std::optional<std::vector<std::string>>;

TEST(ClipboardWatch, AnnouncesEachNewTextWithLinksOnce) {
  const std::string one = "see https://youtu.be/dQw4w9WgXcQ?t=3";
  const std::string watch = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  struct Step {
    std::optional<std::string> read;
    Links announced;
  };
  const Step steps[] = {
      {one, std::vector<std::string>{watch}},
      {one, std::nullopt},                     // the same text again
      {std::nullopt, std::nullopt},            // an image, or nothing
      {"", std::nullopt},                      // empty text
      {one, std::nullopt},                     // still the last text seen
      {"no links here", std::nullopt},         // seen, nothing to say
      {one, std::vector<std::string>{watch}},  // new again after other text
      {"https://vimeo.com/1 https://vimeo.com/1 https://example.com " + one,
       std::vector<std::string>{"https://vimeo.com/1", watch}},
  };
  ClipboardWatch watcher;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.read.value_or("(none)"));
    EXPECT_EQ(watcher.observe(s.read), s.announced);
  }
}

TEST(ClipboardWatcher, PollsThroughTheHostAndSendsTheLinks) {
  testing::TestApp app;
  auto context = app.context();
  testing::RecordingDesktop desktop;
  desktop.fill(context->host);
  desktop.script_clipboard(Reads{std::nullopt, "https://vimeo.com/2", "https://vimeo.com/2"});
  desktop.set_clipboard("https://vimeo.com/3");

  std::stop_source stop;
  std::vector<std::chrono::milliseconds> waits;
  int polls = 0;
  clipboard_watcher(*context, stop.get_token(), [&](std::chrono::milliseconds d, std::stop_token) {
    waits.push_back(d);
    if (++polls == 6) stop.request_stop();
  });
  // Five reads: the sixth wait was stopped.
  EXPECT_EQ(desktop.clipboard_reads(), 5);
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>(6, std::chrono::milliseconds(700)));
  auto sent = app.host().events_named("clipboard://urls");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload, R"(["https://vimeo.com/2"])");
  EXPECT_EQ(sent[1].payload, R"(["https://vimeo.com/3"])");
}

using testing::eventually;

// Where the desktop tells of changes, the watcher reads once at the start
// and then only after a change: no read at rest. A change whose reads get no
// text is tried again a few times on the interval, then left until the next.
TEST(ClipboardWatcher, ReadsOnlyAfterTheChangesTheDesktopTells) {
  testing::TestApp app;
  auto context = app.context();
  testing::RecordingDesktop desktop;
  desktop.fill(context->host);
  desktop.tell_clipboard_changes();
  desktop.set_clipboard("https://vimeo.com/5");

  std::atomic<int> pauses = 0;
  std::stop_source stop;
  std::thread watcher([&] {
    // Pauses end at once: a watcher that polled would read without end.
    clipboard_watcher(*context, stop.get_token(),
                      [&](std::chrono::milliseconds, std::stop_token) { ++pauses; });
  });
  auto urls = [&] { return app.host().events_named("clipboard://urls"); };
  auto settled = [&](size_t events, int reads) {
    return eventually(
        [&] { return urls().size() == events && desktop.clipboard_reads() == reads; });
  };

  struct Step {
    const char* what;
    Reads script;  // what the reads after the change get first
    std::optional<std::string> text;
    size_t events;  // announced so far
    int reads;      // reads so far
    int pauses;     // pauses so far
  };
  const Step steps[] = {
      {"start-up contents", {}, std::nullopt, 1, 1, 1},
      {"a new link", {}, "https://vimeo.com/6", 2, 2, 1},
      {"the same text again", {}, "https://vimeo.com/6", 2, 3, 1},
      {"an owner too slow twice", {std::nullopt, std::nullopt}, "https://vimeo.com/7", 3, 6, 3},
      {"an image: the reads give up", {}, std::nullopt, 3, 10, 6},
      {"the link before the image", {}, "https://vimeo.com/7", 3, 11, 6},
      {"text without links", {}, "no links", 3, 12, 6},
      {"a link after it", {}, "https://vimeo.com/8", 4, 13, 6},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.reads > 1) {
      desktop.script_clipboard(s.script);
      desktop.set_clipboard(s.text);
    }
    EXPECT_TRUE(settled(s.events, s.reads))
        << urls().size() << " events, " << desktop.clipboard_reads() << " reads";
    EXPECT_EQ(pauses.load(), s.pauses);
  }
  auto sent = urls();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].payload, R"(["https://vimeo.com/5"])");
  EXPECT_EQ(sent[1].payload, R"(["https://vimeo.com/6"])");
  EXPECT_EQ(sent[2].payload, R"(["https://vimeo.com/7"])");
  EXPECT_EQ(sent[3].payload, R"(["https://vimeo.com/8"])");

  // Stopped while it waits for a change.
  stop.request_stop();
  watcher.join();
  EXPECT_EQ(desktop.clipboard_reads(), 13);
}

TEST(ClipboardWatcher, RunsAsATaskUntilTheContextCloses) {
  testing::TestApp app;
  auto context = app.context();
  testing::RecordingDesktop desktop;
  desktop.fill(context->host);
  desktop.set_clipboard("https://vimeo.com/4");
  start_clipboard_watcher(*context);
  for (int i = 0; i < 300 && app.host().events_named("clipboard://urls").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(app.host().events_named("clipboard://urls").size(), 1u);
  EXPECT_EQ(close_app_context(*context).threads_left, 0u);

  // Without a clipboard in the host, no watcher starts.
  auto bare = app.context();
  start_clipboard_watcher(*bare);
  EXPECT_EQ(bare->tasks->running(), 0u);
}

}  // namespace
}  // namespace halvexa
