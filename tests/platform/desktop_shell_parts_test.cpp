// The desktop shell's parts on a real display (run under a virtual one).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <optional>
#include <string>

#include "core/host.hpp"
#include "desktop_shell.hpp"
#include "main_thread.hpp"

namespace halvexa::platform {
namespace {

class DesktopShellParts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    mark_main_thread();
  }
};

std::optional<std::string> read_from_another_thread(Host& host) {
  return std::async(std::launch::async, [&] { return host.read_clipboard_text(); }).get();
}

// The clipboard is read by queueing on the main loop, never on the reader's
// thread: before the loop runs and after it has ended, the reader gets
// nothing; while it runs, the text.
TEST_F(DesktopShellParts, ClipboardIsReadOnlyThroughTheRunningMainLoop) {
  DesktopShell shell({"halvexa"});
  Host host;
  shell.fill(host);
  // Owned by this process, so GTK would answer at once on whatever thread
  // asked.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "https://example.com/a",
                         -1);

  EXPECT_EQ(read_from_another_thread(host), std::nullopt) << "read before the loop runs";

  std::optional<std::string> during;
  std::thread reader;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* args = static_cast<std::pair<Host*, std::optional<std::string>*>*>(data);
        // Quits the loop once the reader has its answer.
        std::thread([host = args->first, answer = args->second] {
          *answer = host->read_clipboard_text();
          run_on_main([] { gtk_main_quit(); });
        }).detach();
        return G_SOURCE_REMOVE;
      },
      new std::pair<Host*, std::optional<std::string>*>(&host, &during),
      [](gpointer data) { delete static_cast<std::pair<Host*, std::optional<std::string>*>*>(data); });
  run_main_loop();
  EXPECT_EQ(during, std::optional<std::string>("https://example.com/a"));

  EXPECT_EQ(read_from_another_thread(host), std::nullopt) << "read after the loop ended";
}

}  // namespace
}  // namespace halvexa::platform
