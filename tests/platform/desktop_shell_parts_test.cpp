// The desktop shell's parts on a real display (run under a virtual one).

#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <future>
#include <optional>
#include <string>

#include "core/host.hpp"
#include "desktop_shell.hpp"
#include "dialogs.hpp"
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

bool filter_admits(GtkFileFilter* filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME |
                                                  GTK_FILE_FILTER_FILENAME);
  info.display_name = name;
  info.filename = name;
  return gtk_file_filter_filter(filter, &info);
}

TEST_F(DesktopShellParts, DialogFiltersMatchExtensionsInAnyLetterCase) {
  GtkFileFilter* filter =
      g_object_ref_sink(make_file_filter({"Media files", {"mp4", "mov", "m4a", "3gp"}}));
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Media files");
  struct Case {
    const char* name;
    bool admitted;
  };
  for (const Case& c : {Case{"clip.mp4", true}, Case{"CLIP.MP4", true}, Case{"GOPR0001.Mp4", true},
                        Case{"IMG_0001.MOV", true}, Case{"song.M4A", true}, Case{"old.3GP", true},
                        Case{"clip.mp4.txt", false}, Case{"clip.mp3", false}, Case{"mp4", false}})
    EXPECT_EQ(filter_admits(filter, c.name), c.admitted) << c.name;
  g_object_unref(filter);

  // Wildcard characters in an extension stand for themselves.
  EXPECT_EQ(extension_pattern("a*"), "*.[aA][*]");
  GtkFileFilter* odd = g_object_ref_sink(make_file_filter({"Odd", {"x?"}}));
  EXPECT_TRUE(filter_admits(odd, "file.X?"));
  EXPECT_FALSE(filter_admits(odd, "file.xy"));
  g_object_unref(odd);
}

// The folder the shown dialog is in, once it is in one (at most 10 s).
std::string current_folder(const DialogRequest& request) {
  GtkFileChooserNative* native = make_native_dialog(nullptr, request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  std::string text;
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (text.empty() && g_get_monotonic_time() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(native))) {
      text = folder;
      g_free(folder);
    } else {
      g_usleep(10000);
    }
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
  g_object_unref(native);
  return text;
}

// A dialog without a start folder opens at home, where a folder can be
// chosen and a typed path takes, not on the list of recent files.
TEST_F(DesktopShellParts, DialogsOpenInAFolder) {
  const std::string home = g_get_home_dir();
  for (DialogKind kind : {DialogKind::Folder, DialogKind::OpenFile, DialogKind::OpenFiles})
    EXPECT_EQ(current_folder({.kind = kind, .title = "Pick"}), home);
  char tmpl[] = "/tmp/halvexa-dialog-XXXXXX";
  ASSERT_TRUE(g_mkdtemp(tmpl));
  EXPECT_EQ(current_folder({.kind = DialogKind::Save, .title = "Save", .start_folder = tmpl}),
            std::string(tmpl));
  g_rmdir(tmpl);
}

}  // namespace
}  // namespace halvexa::platform
