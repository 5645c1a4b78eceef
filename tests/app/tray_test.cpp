/*
 * Runs the tray code against a recording desktop in place of a real one. The fixture fills the
 * context's host from that desktop, so what the tray asks for comes back as an ordered list of
 * short strings such as "show" or "exit:0", while notices are read from the test app's own host.
 * Most tests build the tray, then fire the menu, icon or close callbacks as a desktop would and
 * compare the record. Where a test needs a new run or another kind of host, it makes a second
 * context.
 */
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "shared/context.hpp"
#include "support/recording_desktop.hpp"
#include "support/test_app.hpp"

namespace halvexa {
namespace {

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = app_.context();
    // Filled before any test calls build_tray, which builds the icon through this host.
    desktop_.fill(context_->host);
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& e : app_.host().events_named("app://notice")) out.push_back(e.payload);
    return out;
  }

  testing::TestApp app_;
  testing::RecordingDesktop desktop_;
  // Declared last, so this reference to the context is dropped before the desktop and the app it
  // came from are destroyed.
  std::shared_ptr<AppContext> context_;
};

TEST_F(Tray, BuildsTheIconWithItsMenuOnce) {
  ASSERT_TRUE(build_tray(*context_).ok());
  auto spec = desktop_.tray();
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->id, "main-tray");
  EXPECT_EQ(spec->tooltip, "Halvexa");
  ASSERT_EQ(spec->items.size(), 3u);
  EXPECT_EQ(spec->items[0].id + "=" + spec->items[0].text, "show=Show Halvexa");
  EXPECT_EQ(spec->items[1].id + "=" + spec->items[1].text, "hide=Hide");
  EXPECT_EQ(spec->items[2].id + "=" + spec->items[2].text, "quit=Quit");
  // A repeated build reports success but adds no second icon: the count stays at 1.
  ASSERT_TRUE(build_tray(*context_).ok());
  EXPECT_EQ(desktop_.trays_built(), 1);
}

TEST_F(Tray, MenuItems) {
  ASSERT_TRUE(build_tray(*context_).ok());
  auto spec = *desktop_.tray();
  // Five ids give four calls: "Show" and "other" do nothing, since ids match by exact case, and
  // "quit" gives two, taking the icon away before it exits.
  for (const char* id : {"show", "hide", "Show", "other", "quit"}) spec.on_menu(id);
  EXPECT_EQ(desktop_.calls(), (std::vector<std::string>{"show", "hide", "hide-tray", "exit:0"}));
  EXPECT_TRUE(notices().empty()) << "hiding from the menu gives no notice";
}

TEST_F(Tray, OnlyALeftClickReleasedShowsTheWindow) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  ASSERT_TRUE(build_tray(*context_).ok());
  auto spec = *desktop_.tray();
  // Each of these five differs from the accepted event in just one respect: not yet released,
  // another button, or another kind.
  spec.on_icon({Kind::Click, Button::Left, false});
  spec.on_icon({Kind::Click, Button::Right, true});
  spec.on_icon({Kind::Click, Button::Middle, true});
  spec.on_icon({Kind::DoubleClick, Button::Left, true});
  spec.on_icon({Kind::Enter, Button::Left, true});
  EXPECT_TRUE(desktop_.calls().empty());
  spec.on_icon({Kind::Click, Button::Left, true});
  EXPECT_EQ(desktop_.calls(), (std::vector<std::string>{"show"}));
}

TEST_F(Tray, ClosingHidesTheWindowWithOneNoticeARun) {
  ASSERT_TRUE(build_tray(*context_).ok());
  ASSERT_TRUE(desktop_.close_window());
  ASSERT_TRUE(desktop_.close_window());
  EXPECT_EQ(desktop_.count("hide"), 2);
  EXPECT_EQ(
      notices(),
      (std::vector<std::string>{
          R"({"title":"Halvexa","body":"Still running in the system tray. Click the icon to open it again."})"}));
  EXPECT_EQ(desktop_.count("tooltip:Halvexa \u2014 Halvexa"), 1);

  // A new run notices again.
  testing::TestApp other;
  // The first context has already given its notice, so this one shows that the limit is kept for
  // each context and not for the whole process.
  auto next = other.context();
  testing::RecordingDesktop desktop;
  desktop.fill(next->host);
  ASSERT_TRUE(build_tray(*next).ok());
  ASSERT_TRUE(desktop.close_window());
  EXPECT_EQ(other.host().events_named("app://notice").size(), 1u);
}

TEST_F(Tray, WithoutATrayHostClosingQuitsAsTheTraysQuitDoes) {
  desktop_.set_tray_host(false);
  ASSERT_TRUE(build_tray(*context_).ok());
  // The close is still handled, but by quitting: with no tray host, a hidden window would have no
  // icon to bring it back.
  ASSERT_TRUE(desktop_.close_window());
  EXPECT_EQ(desktop_.count("hide"), 0);
  EXPECT_EQ(desktop_.count("minimize"), 0);
  EXPECT_EQ(desktop_.count("hide-tray"), 1);
  EXPECT_EQ(desktop_.count("exit:0"), 1);
  EXPECT_TRUE(notices().empty());
}

TEST_F(Tray, FailuresAndMissingParts) {
  desktop_.set_tray_error("missing window icon");
  EXPECT_FALSE(build_tray(*context_).ok());
  EXPECT_FALSE(desktop_.close_window()) << "no close handler without a tray";
  // A failed tray ends start-up, and the user reads why.
  Status setup = app_setup(*context_);
  ASSERT_FALSE(setup.ok());
  // The text is a fixed opening followed by the error that build_tray returned.
  EXPECT_EQ(setup_failure_text(setup.error()), "error while running Halvexa: missing window icon");

  // No window: the tray is still built.
  testing::TestApp other;
  auto next = other.context();
  testing::RecordingDesktop desktop;
  desktop.fill(next->host);
  desktop.set_has_window(false);
  EXPECT_TRUE(build_tray(*next).ok());

  // A host without a tray: start-up goes on without one, and quitting
  // still ends the program.
  auto bare = app_.context();
  // No recording desktop filled this host. Nothing is asserted about the two calls after this one;
  // they only have to return.
  EXPECT_TRUE(build_tray(*bare).ok());
  hide_tray_icon(*bare);
  on_tray_menu_event(*bare, "quit");
}

TEST_F(Tray, HideTrayIconOnlyOnceBuilt) {
  hide_tray_icon(*context_);
  EXPECT_TRUE(desktop_.calls().empty());
  ASSERT_TRUE(build_tray(*context_).ok());
  hide_tray_icon(*context_);
  EXPECT_EQ(desktop_.calls(), (std::vector<std::string>{"hide-tray"}));
}

}  // namespace
}  // namespace halvexa
