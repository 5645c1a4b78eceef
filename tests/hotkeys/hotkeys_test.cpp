/*
 * Follows a global shortcut from its settings text to the jobs it queues. The Accelerators tests
 * turn text into a keystroke, and the Shortcuts tests register a pair of them on a recording
 * desktop. The HotkeyAction tests then read the clipboard, analyse the link, queue jobs and report
 * by events, which are collected by world_ while desktop_ holds the clipboard and the registered
 * keys. The last test feeds HeldKey invented times to tell a new press from the repeats of a held
 * key.
 */
#include "hotkeys/hotkeys.hpp"

#include <gtest/gtest.h>

#include "downloader/metadata/analysis_world.hpp"
#include "downloader/queue/queue.hpp"
#include "shared/context.hpp"
#include "stores/settings.hpp"
#include "support/recording_desktop.hpp"

namespace halvexa {
namespace {

using testing::AnalysisWorld;
using testing::FakeCase;
using testing::ytdlp_fixture;

TEST(Accelerators, ToKeystrokes) {
  struct Case {
    const char* text;
    const char* keystroke;
  };
  // Modifiers come out in the fixed order Control, Alt, Shift, Super however they were typed, so
  // Shift+Ctrl+Alt+Super+x gives <Control><Alt><Shift><Super>X. Aliases of one modifier collapse,
  // as ctrl+control shows. This single spelling is what lets two shortcuts be compared as keys
  // rather than as text.
  const Case cases[] = {
      {"CommandOrControl+Shift+D", "<Control><Shift>D"},
      {"CommandOrControl+Shift+M", "<Control><Shift>M"},
      {"CmdOrCtrl+Alt+m", "<Control><Alt>M"},
      {"Shift+Ctrl+Alt+Super+x", "<Control><Alt><Shift><Super>X"},
      {"ctrl+control+D", "<Control>D"},
      {" Ctrl + Shift + 7 ", "<Control><Shift>7"},
      {"Alt+F5", "<Alt>F5"},
      {"F24", "F24"},
      {"Meta+Space", "<Super>space"},
      {"Option+PageUp", "<Alt>Page_Up"},
      {"Ctrl+ArrowLeft", "<Control>Left"},
      {"Ctrl+,", "<Control>comma"},
      {"Ctrl+Plus", "<Control>plus"},
      {"Ctrl+num5", "<Control>KP_5"},
      {"Ctrl+Esc", "<Control>Escape"},
  };
  for (const auto& c : cases) {
    auto k = accelerator_to_keystroke(c.text);
    ASSERT_TRUE(k.ok()) << c.text << ": " << k.error().detail;
    EXPECT_EQ(*k, c.keystroke) << c.text;
  }
}

TEST(Accelerators, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // F24 is accepted above, so F0 and F25 mark both ends of the function key range. "Ctrl++" splits
  // into Ctrl and empty parts, which is why the plus key has to be written as Plus. Messages quote
  // the user's own spelling of the part.
  const Case cases[] = {
      {"", "the shortcut is empty"},
      {"Ctrl+Shift", "the shortcut has no key, only modifiers"},
      {"Ctrl+Foo", "unknown key Foo"},
      {"Ctrl+F25", "unknown key F25"},
      {"Ctrl+F0", "unknown key F0"},
      {"Ctrl+A+B", "more than one key (A and B)"},
      {"Ctrl++", "a part of the shortcut is empty"},
      {"D+Ctrl", "the modifier Ctrl comes after the key"},
      {"Ctrl+\xc3\xa9", "unknown key \xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto k = accelerator_to_keystroke(c.text);
    ASSERT_FALSE(k.ok()) << c.text;
    EXPECT_EQ(k.error().detail, c.error) << c.text;
  }
}

// fill() connects context_.host to desktop_, so whatever apply() registers through the context can
// be read back from the desktop.
class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() {
    desktop_.fill(context_.host);
    settings_.globalShortcutsEnabled = true;
  }
  // No value means success; otherwise the text is the message for the user.
  std::optional<std::string> apply() { return apply_global_shortcuts(context_, settings_); }

  AppContext context_;
  testing::RecordingDesktop desktop_;
  AppSettings settings_;
};

TEST_F(Shortcuts, Cases) {
  struct Case {
    bool enabled;
    std::string video;
    std::string audio;
    // What the desktop holds after apply(), in order of registration: video first, then audio.
    std::vector<std::string> registered;
    std::optional<std::string> error;
  };
  const std::string taken = "Could not use the shortcut ";
  // A pair refused before anything is registered leaves the shortcuts in use.
  const std::vector<std::string> kept = {"<Super>Z"};
  // The pair is compared after translation, so CmdOrCtrl+Enter and control+return clash although
  // their texts differ. Blank text means no shortcut, and two blanks do not clash. The Alt+T case
  // passes the checks and fails at the desktop: by then the old shortcut is gone, and Alt+M is not
  // registered either, hence the empty list.
  const Case cases[] = {
      {true,
       "CommandOrControl+Shift+D",
       "CommandOrControl+Shift+M",
       {"<Control><Shift>D", "<Control><Shift>M"},
       std::nullopt},
      {false, "CommandOrControl+Shift+D", "CommandOrControl+Shift+M", {}, std::nullopt},
      {true, "  ", "Alt+M", {"<Alt>M"}, std::nullopt},
      {true, "", "", {}, std::nullopt},
      {true, "CommandOrControl+Shift+D", " commandorcontrol+shift+d ", kept,
       "The two shortcuts must be different."},
      // Other spellings of the same keys are the same shortcut.
      {true, "Shift+Ctrl+D", "CommandOrControl+Shift+D", kept,
       "The two shortcuts must be different."},
      {true, "Cmd+Option+x", "Super+Alt+X", kept, "The two shortcuts must be different."},
      {true, "CmdOrCtrl+Enter", "control+return", kept, "The two shortcuts must be different."},
      {true,
       "Shift+Ctrl+D",
       "CommandOrControl+Alt+D",
       {"<Control><Shift>D", "<Control><Alt>D"},
       std::nullopt},
      {true, "Ctrl+Foo", "Alt+M", kept,
       taken + "Ctrl+Foo (another app may own it): unknown key Foo"},
      {true, "Alt+V", "Ctrl+Shift", kept,
       taken + "Ctrl+Shift (another app may own it): the shortcut has no key, only modifiers"},
      {true, "Alt+T", "Alt+M", {}, taken + "Alt+T (another app may own it): the keys are taken"},
  };
  desktop_.refuse_keystroke("<Alt>T");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video + " / " + c.audio);
    // Something registered before is dropped first, unless the pair is refused.
    context_.host.unregister_shortcuts();
    // Stands for a shortcut already in use, so that each case can show whether apply() dropped it
    // or left it.
    ASSERT_EQ(context_.host.register_shortcut("<Super>Z", [](bool) {}), std::nullopt);
    // Counted after the clean-up above, so that the difference below belongs to apply() alone.
    const int unregisters = desktop_.unregisters();
    settings_.globalShortcutsEnabled = c.enabled;
    settings_.shortcutDownloadVideo = c.video;
    settings_.shortcutDownloadAudio = c.audio;
    EXPECT_EQ(apply(), c.error);
    // kept also marks the refused pairs: they must not unregister at all, while the others do so
    // exactly once, even when shortcuts are disabled or the desktop refuses a key.
    EXPECT_EQ(desktop_.unregisters(), unregisters + (c.registered == kept ? 0 : 1));
    EXPECT_EQ(desktop_.shortcuts(), c.registered);
  }
}

TEST_F(Shortcuts, WithoutGlobalShortcutsTheSessionSaysSo) {
  // An empty function is how a session without global shortcuts looks to the code. It must be
  // tested before the call, since calling an empty std::function throws.
  context_.host.register_shortcut = nullptr;
  settings_.shortcutDownloadVideo = "CommandOrControl+Shift+D";
  EXPECT_EQ(apply(),
            "Could not use the shortcut CommandOrControl+Shift+D (another app may own "
            "it): global shortcuts are not available on this display session");
}

TEST_F(Shortcuts, TheSeamAppliesOverTheContext) {
  install_global_shortcuts(context_);
  ASSERT_TRUE(context_.seams.apply_global_shortcuts);
  settings_.shortcutDownloadVideo = "Alt+1";
  settings_.shortcutDownloadAudio = "Alt+2";
  // The seam takes just the settings; the context to register on was bound by
  // install_global_shortcuts.
  EXPECT_EQ(context_.seams.apply_global_shortcuts(settings_), std::nullopt);
  EXPECT_EQ(desktop_.shortcuts(), (std::vector<std::string>{"<Alt>1", "<Alt>2"}));
}

// A press with the stand-in yt-dlp, the loopback oEmbed server, a recording
// clipboard and a queue without a worker, so its jobs stay queued.
class HotkeyAction : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_.fill(ctx_.host);
    complete_app_context(ctx_);
    AppContext bare = ctx_;
    // Only the copy loses its tasks, which leaves the queue without a worker. ctx_ keeps its own,
    // because shortcut_handler needs them to run an action.
    bare.tasks.reset();
    queue_ = create_download_queue(bare, 1);
    ctx_.queue = queue_;
  }
  void TearDown() override { close_app_context(ctx_); }
  // Bodies of the notices since the test began, oldest first. They pile up, so tests with several
  // presses look at back() or compare sizes.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& e : world_.host().events_named("app://notice")) {
      auto v = json::parse(e.payload);
      out.push_back(v->find("body")->as_string());
    }
    return out;
  }
  // Payloads are kept as raw text: each is the number of jobs that a press added.
  std::vector<std::string> queued_events() {
    std::vector<std::string> out;
    for (const auto& e : world_.host().events_named("downloads://queued")) out.push_back(e.payload);
    return out;
  }
  // hotkey_action is passed no settings, so the acceptance has to be saved where the context's
  // environment finds it.
  void accept_rights() {
    AppSettings s = load_settings(ctx_.env);
    s.rightsNoticeAccepted = true;
    ASSERT_TRUE(save_settings_file(ctx_.env, s).ok());
  }

  AnalysisWorld world_;
  // Initialised from world_, so world_ must stay declared before it.
  AppContext ctx_ = world_.context();
  testing::RecordingDesktop desktop_;
  std::shared_ptr<DownloadQueue> queue_;
};

TEST_F(HotkeyAction, AudioOnOneVideo) {
  world_.answer("k3J9xQ2mB7w", AnalysisWorld::oembed_body("Single"));
  // Two links are on the clipboard, and the first one wins. Its short form is expanded to the full
  // watch address in the job.
  desktop_.set_clipboard("look: https://youtu.be/k3J9xQ2mB7w and https://vimeo.com/5");
  hotkey_action(ctx_, ShortcutKind::Audio);
  auto jobs = queue_->queue_snapshot();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].url, "https://www.youtube.com/watch?v=k3J9xQ2mB7w");
  EXPECT_EQ(jobs[0].format, "mp3");
  EXPECT_EQ(jobs[0].quality, "best");
  EXPECT_EQ(queued_events(), (std::vector<std::string>{"1"}));
  EXPECT_EQ(notices(), (std::vector<std::string>{"Downloading as audio: Single"}));

  // Again while the first job is still queued: no job, the same notice.
  hotkey_action(ctx_, ShortcutKind::Audio);
  EXPECT_EQ(queue_->queue_snapshot().size(), 1u);
  // The repeated press still sends an event, with 0 jobs added, so listeners hear of a press that
  // changed nothing.
  EXPECT_EQ(queued_events(), (std::vector<std::string>{"1", "0"}));
  EXPECT_EQ(notices().back(), "Downloading as audio: Single");
}

TEST_F(HotkeyAction, VideoOnAPlaylistQueuesEveryAvailableVideo) {
  const std::string pl = "https://www.youtube.com/playlist?list=PLx3kR9vT2mQ8bN4cW7eY1uA6oI5sD0fGh";
  world_.set_cases({FakeCase{{pl}, ytdlp_fixture("playlist_flat.jsonl"), "", 0}});
  desktop_.set_clipboard(pl);
  hotkey_action(ctx_, ShortcutKind::Video);
  auto jobs = queue_->queue_snapshot();
  // Without this an empty queue would pass the loop below unchecked.
  ASSERT_FALSE(jobs.empty());
  for (const auto& j : jobs) {
    EXPECT_EQ(j.format, "mp4");
    EXPECT_EQ(j.quality, load_settings(ctx_.env).defaultQuality);
  }
  // One event and one notice cover the whole list. Their number is compared with the queue's own
  // size, so the fixture can change without an edit here.
  EXPECT_EQ(queued_events(), (std::vector<std::string>{std::to_string(jobs.size())}));
  EXPECT_EQ(notices(), (std::vector<std::string>{"Downloading " + std::to_string(jobs.size()) +
                                                 " items as video."}));
}

TEST_F(HotkeyAction, WhatStopsAPress) {
  struct Case {
    // No value means that the clipboard holds no text, which is different from empty text; both
    // must give the same notice.
    std::optional<std::string> clipboard;
    std::string notice;
  };
  // An answer for whatever yt-dlp is asked. It fails, but the first four presses must not get far
  // enough to see it.
  world_.set_cases({}, FakeCase{{}, "", "ERROR: [vimeo] 5: Video unavailable", 1});
  const Case cases[] = {
      {std::nullopt, "Copy a video link first, then press the shortcut."},
      {"", "Copy a video link first, then press the shortcut."},
      {"nothing to see https://example.com/x", "Copy a video link first, then press the shortcut."},
      {"https://vimeo.com/5", "Open Halvexa once and accept the notice about other sites first."},
  };
  for (const auto& c : cases) {
    desktop_.set_clipboard(c.clipboard);
    hotkey_action(ctx_, ShortcutKind::Video);
    EXPECT_EQ(notices().back(), c.notice) << c.clipboard.value_or("(no text)");
  }
  // Each case must be stopped before yt-dlp is started, including the vimeo link, which is
  // recognised but waits for the rights notice.
  EXPECT_TRUE(world_.runs().empty()) << "nothing was analysed";
  EXPECT_TRUE(queue_->queue_snapshot().empty());
  EXPECT_TRUE(queued_events().empty());

  // Accepted rights: the analysis runs, and finds nothing available.
  accept_rights();
  // The clipboard still holds the vimeo link of the last case, so the saved acceptance is the one
  // thing that changed.
  hotkey_action(ctx_, ShortcutKind::Video);
  EXPECT_EQ(world_.runs().size(), 1u);
  const std::string last = notices().back();
  // The exact wording is left open here; what matters is that the user is told something other
  // than to accept the notice.
  EXPECT_NE(last, "Open Halvexa once and accept the notice about other sites first.");
  EXPECT_FALSE(last.empty());
  EXPECT_TRUE(queue_->queue_snapshot().empty());
}

TEST_F(HotkeyAction, AMissingToolIsNoticedAndAMissingQueueIsSilent) {
  auto broken = world_.context({{"YT_DLP_PATH", "/nonexistent/yt-dlp"}});
  // SetUp connected just ctx_ to the desktop, so every further context needs its own fill() or it
  // would not see this clipboard.
  desktop_.fill(broken.host);
  desktop_.set_clipboard("https://youtu.be/k3J9xQ2mB7w");
  hotkey_action(broken, ShortcutKind::Video);
  EXPECT_EQ(notices().back(), "yt-dlp is missing or unavailable");

  world_.answer("k3J9xQ2mB7w", AnalysisWorld::oembed_body("Single"));
  // The notice about the missing tool is already in the list, so silence is judged by the count
  // staying the same.
  const size_t before = notices().size();
  auto no_queue = world_.context();
  // The tool works here and the video has an answer, so the queue, which is never assigned to this
  // context, is what ends the press.
  desktop_.fill(no_queue.host);
  hotkey_action(no_queue, ShortcutKind::Video);
  EXPECT_EQ(notices().size(), before);
  EXPECT_TRUE(queued_events().empty());
}

TEST_F(HotkeyAction, APressStartsATaskAndAReleaseNothing) {
  world_.answer("k3J9xQ2mB7w", AnalysisWorld::oembed_body("Single"));
  desktop_.set_clipboard("https://youtu.be/k3J9xQ2mB7w");
  shortcut_handler(ctx_, ShortcutKind::Video, false);
  // Checked at once, although a task started by mistake might read later; the total of 1 at the
  // end of the test would catch that.
  EXPECT_EQ(desktop_.clipboard_reads(), 0);
  shortcut_handler(ctx_, ShortcutKind::Video, true);
  // The action runs as a task, so its notice is polled for, up to 500 times 10 ms, about 5
  // seconds, and the loop ends as soon as it appears.
  for (int i = 0; i < 500 && notices().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(notices(), (std::vector<std::string>{"Downloading as video: Single"}));
  EXPECT_EQ(desktop_.clipboard_reads(), 1);
  EXPECT_EQ(queue_->queue_snapshot().size(), 1u);
}

TEST_F(HotkeyAction, AHeldShortcutActsOnceUntilItIsLetGo) {
  AppSettings settings;
  settings.globalShortcutsEnabled = true;
  // Neither shortcut is set here, so this relies on the defaults of AppSettings translating to the
  // two keystrokes below.
  ASSERT_EQ(apply_global_shortcuts(ctx_, settings), std::nullopt);
  const std::string video = "<Control><Shift>D", audio = "<Control><Shift>M";
  // Nothing on the clipboard: each action is one notice.
  desktop_.set_clipboard(std::nullopt);
  struct Key {
    std::string keystroke;
    bool pressed;
  };
  // Seven presses are reported but three count: the first video press, the first audio press, and
  // the video press after its release. Each shortcut keeps its own held state, so releasing audio
  // does not free video.
  const std::vector<Key> keys = {
      {video, false},                                  // a release alone does nothing
      {video, true},  {video, true},  {video, true},   // held: the first press, then repeats
      {audio, true},                                   // the other shortcut is its own
      {video, true},  {audio, true},  {audio, false},  // still held: repeats of both
      {video, false}, {video, false},                  // let go (twice: still nothing)
      {video, true},  {video, false},                  // a new press
  };
  for (const auto& k : keys) ASSERT_TRUE(desktop_.key(k.keystroke, k.pressed));
  // Each counted press runs as a task, so the totals are final once join_for reports that 0 are
  // left.
  ASSERT_EQ(ctx_.tasks->join_for(std::chrono::seconds(30)), 0u);
  EXPECT_EQ(desktop_.clipboard_reads(), 3);
  EXPECT_EQ(notices(),
            std::vector<std::string>(3, "Copy a video link first, then press the shortcut."));
}

// The display repeats a held key after its repeat delay (a quarter to a whole
// second), then many times a second; a release that never came must not
// silence the shortcut for good.
TEST(HeldKey, OnlyTheFirstPressOfAHoldCountsAndALostReleaseIsOutgrown) {
  using std::chrono::milliseconds;
  // The other times are offsets from this one, so the test never sleeps and cannot depend on the
  // machine's speed.
  const auto t0 = std::chrono::steady_clock::now();
  struct Report {
    int at_ms;
    bool pressed;
    // The expected result of report(): true when this report should trigger the action.
    bool counts;
  };
  // One key goes through the whole list, so each row depends on those before it. The release at
  // 1100 ends the hold, and a press 50 ms later counts. Without a release, a gap of 1000 ms (0 to
  // 1000) still belongs to the hold, while one of 2500 ms (2500 to 5000) is long enough to make
  // the next press a new one.
  HeldKey key;
  for (const Report& r : {
           Report{0, true, true},      // pressed
           Report{1000, true, false},  // the first repeat, after a long repeat delay
           Report{1040, true, false},  // repeats
           Report{1080, true, false}, Report{1100, false, false},   // let go
           Report{1150, true, true},                                // a new press at once counts
           Report{1200, false, false}, Report{1250, false, false},  // a second release is nothing
           Report{2000, true, true},                                // pressed; its release is lost
           Report{2500, true, false},                               // a repeat
           Report{5000, true, true},  // long after: a press of the user's again
       })
    EXPECT_EQ(key.report(r.pressed, t0 + milliseconds(r.at_ms)), r.counts) << r.at_ms;
}

}  // namespace
}  // namespace halvexa
