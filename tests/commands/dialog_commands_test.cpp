/*
 * Runs the dialog commands through a Dispatcher against a fake host and checks the answer, the
 * request the host was shown and the asset scope. A fixture test usually queues a DialogScript,
 * makes the call and then reads back the recorded DialogRequest. The scope object is shared
 * between the context and the fixture, so a test can see which files a command has opened to the
 * page. The last two tests call split_default_path and file_path_text directly, with no
 * dispatcher.
 */
#include "commands/dialog_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/asset_scope.hpp"
#include "commands/dispatch.hpp"
#include "core/json.hpp"
#include "support/fake_tools.hpp"
#include "support/test_app.hpp"

namespace halvexa::commands {
namespace {

namespace stdfs = std::filesystem;
using testing::DialogScript;

class DialogCommands : public ::testing::Test {
 protected:
  DialogCommands() {
    // The scope goes into the context before the dispatcher is built from it, so the commands and
    // the assertions look at the same AssetScope object.
    auto context = app_.context();
    context->asset_scope = scope_;
    dispatcher_ = std::make_unique<Dispatcher>(context, application_commands());
  }

  // Creates the parent folders first, because an ofstream does not make them. The temporary stream
  // closes at the end of its statement, so the content is on disk before the path is returned. An
  // existing file is replaced.
  stdfs::path file(const std::string& name, const std::string& content = "data") {
    auto p = app_.home() / name;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  Answer call(const std::string& name, const std::string& args = "{}") {
    return dispatcher_->call_now(name, args);
  }
  // Gives the text as a JSON string with its quotes, ready to be compared with an answer or pasted
  // into an argument object.
  static std::string quoted(const std::string& text) {
    std::string out;
    json::append_escaped(out, text);
    return out;
  }
  // EXPECT_FALSE does not stop the test, so the empty case still needs its own return; back() on
  // an empty vector is undefined.
  DialogRequest last_dialog() {
    auto all = app_.host().dialogs();
    EXPECT_FALSE(all.empty());
    return all.empty() ? DialogRequest{} : all.back();
  }

  // Members are destroyed in reverse order, so the dispatcher goes first, while the app it was
  // built from still exists.
  testing::TestApp app_;
  std::shared_ptr<AssetScope> scope_ = std::make_shared<AssetScope>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(DialogCommands, ChooseFileAnswersThePickAndLetsOnlyThatFileBeServed) {
  auto picked = file("media/clip.mp4");
  auto neighbour = file("media/other.mp4");
  app_.host().script_dialog(DialogScript::pick({picked.string()}));
  // The second filter has its keys in the other order and an extra one; neither may change the
  // parsed filter list.
  Answer a = call(
      "choose_file",
      R"({"title":"Select a file","filters":[{"name":"Media files","extensions":["mp4","mkv"]},{"extensions":["txt"],"name":"Text","extra":1}]})");
  EXPECT_EQ(a, Answer::value_json(quoted(picked.string())));
  DialogRequest r = last_dialog();
  EXPECT_EQ(r.kind, DialogKind::OpenFile);
  EXPECT_EQ(r.title, "Select a file");
  EXPECT_EQ(r.filters,
            (std::vector<DialogFilterSpec>{{"Media files", {"mp4", "mkv"}}, {"Text", {"txt"}}}));
  EXPECT_EQ(r.start_folder, std::nullopt);
  EXPECT_EQ(r.proposed_name, std::nullopt);
  // The grant covers the picked path alone: a file beside it and the folder that holds both stay
  // unresolved.
  EXPECT_TRUE(scope_->resolve(picked).has_value());
  EXPECT_FALSE(scope_->resolve(neighbour).has_value());
  EXPECT_FALSE(scope_->resolve(picked.parent_path()).has_value());
}

// No script is queued, since only the recorded requests are compared. A filter with an empty
// extension list is passed on as it is, not dropped.
TEST_F(DialogCommands, FiltersMayBeAbsentOrEmptyAndTheTitleIsPassedUnchanged) {
  call("choose_file", R"({"title":""})");
  EXPECT_TRUE(last_dialog().filters.empty());
  EXPECT_EQ(last_dialog().title, "");
  call("choose_files", R"({"title":"t","filters":[]})");
  EXPECT_TRUE(last_dialog().filters.empty());
  call("choose_file", R"({"title":"t","filters":[{"name":"Empty","extensions":[]}]})");
  EXPECT_EQ(last_dialog().filters, (std::vector<DialogFilterSpec>{{"Empty", {}}}));
}

TEST_F(DialogCommands, AFilterWithoutExtensionsRefusesTheCallBeforeAnyDialog) {
  Answer a = call("choose_file", R"({"title":"t","filters":[{"name":"Media"}]})");
  EXPECT_FALSE(a.ok);
  // Only the prefix is compared; the rest is the reader's own description of the fault. The empty
  // dialog list then shows that arguments are read before the host is asked.
  EXPECT_TRUE(a.error.starts_with("invalid args `filters` for command `choose_file`: ")) << a.error;
  EXPECT_TRUE(app_.host().dialogs().empty());
}

TEST_F(DialogCommands, CancelledAndDroppedDialogsAnswerNothingPicked) {
  struct Case {
    const char* command;
    const char* args;
    const char* nothing;
  };
  // Only choose_files answers with an empty list; the commands that pick one path answer null.
  const Case cases[] = {{"choose_file", R"({"title":"t"})", "null"},
                        {"choose_files", R"({"title":"t"})", "[]"},
                        {"choose_download_directory", "{}", "null"},
                        {"save_file", R"({"title":"t","textContents":"x"})", "null"}};
  for (const auto& c : cases) {
    // A script is queued before each call, so the four commands with two scripts make eight
    // dialogs, none of which may touch the scope.
    for (DialogScript script : {DialogScript::cancel(), DialogScript::drop()}) {
      app_.host().script_dialog(script);
      EXPECT_EQ(call(c.command, c.args), Answer::value_json(c.nothing)) << c.command;
    }
  }
  EXPECT_TRUE(scope_->empty());
}

TEST_F(DialogCommands, WithoutADialogFacilityNothingIsPicked) {
  auto context = app_.context();
  context->host.show_dialog = nullptr;
  Dispatcher bare(context, application_commands());
  EXPECT_EQ(bare.call_now("choose_file", R"({"title":"t"})"), Answer::null());
  EXPECT_EQ(bare.call_now("choose_files", R"({"title":"t"})"), Answer::value_json("[]"));
}

TEST_F(DialogCommands, ChooseFilesKeepsTheDialogsOrderAndAllowsEachFile) {
  auto b = file("b.mkv");
  auto a = file("a.mp4");
  // The pick is b before a, so an answer sorted by name would fail.
  app_.host().script_dialog(DialogScript::pick({b.string(), a.string()}));
  Answer answer = call("choose_files", R"({"title":"Select files","filters":[]})");
  EXPECT_EQ(answer, Answer::value_json("[" + quoted(b.string()) + "," + quoted(a.string()) + "]"));
  EXPECT_EQ(last_dialog().kind, DialogKind::OpenFiles);
  EXPECT_TRUE(scope_->resolve(a) && scope_->resolve(b));
}

TEST_F(DialogCommands, ALocationThatIsNotALocalFileIsRefused) {
  auto local = file("ok.mp4");
  // The first is a URI, the second a plain path that is not absolute; both must give the same
  // refusal.
  const DialogScript refused[] = {DialogScript::pick_uri("sftp://host/clip.mp4"),
                                  DialogScript::pick({"relative/clip.mp4"})};
  for (const auto& script : refused) {
    for (const char* command : {"choose_file", "save_file", "choose_download_directory"}) {
      app_.host().script_dialog(script);
      EXPECT_EQ(call(command, R"({"title":"t","textContents":"x"})"),
                Answer::failure(std::string(kNotLocalText)))
          << command;
    }
  }
  // One such item refuses the whole pick.
  DialogScript mixed = DialogScript::pick({local.string()});
  // The good file comes first, so allowing files one by one while checking them would leave ok.mp4
  // in the scope. The empty scope below rules that out.
  mixed.picked.push_back({"smb://server/share/a.mp4", true});
  app_.host().script_dialog(mixed);
  EXPECT_EQ(call("choose_files", R"({"title":"t"})"), Answer::failure(std::string(kNotLocalText)));
  EXPECT_TRUE(scope_->empty());
  // A relative path would land in the working directory, so this shows that save_file wrote
  // nothing there.
  EXPECT_FALSE(stdfs::exists("relative"));
}

TEST_F(DialogCommands, ChooseDownloadDirectoryShowsAFolderDialogAndAllowsNothing) {
  auto folder = app_.home() / "Downloads";
  stdfs::create_directories(folder);
  app_.host().script_dialog(DialogScript::pick({folder.string()}));
  EXPECT_EQ(call("choose_download_directory"), Answer::value_json(quoted(folder.string())));
  DialogRequest r = last_dialog();
  EXPECT_EQ(r.kind, DialogKind::Folder);
  // The call passes no title, so this text comes from the command itself.
  EXPECT_EQ(r.title, "Download location");
  EXPECT_TRUE(r.filters.empty());
  EXPECT_EQ(r.start_folder, std::nullopt);
  EXPECT_TRUE(scope_->empty());
}

// Absent textContents answers the path and creates nothing, while an empty string creates an empty
// file.
TEST_F(DialogCommands, SaveFileWritesTheTextOnlyWhenGiven) {
  auto target = app_.home() / "info.txt";
  app_.host().script_dialog(DialogScript::pick({target.string()}));
  EXPECT_EQ(call("save_file", R"({"title":"Save","defaultPath":null})"),
            Answer::value_json(quoted(target.string())));
  EXPECT_FALSE(stdfs::exists(target));
  EXPECT_EQ(last_dialog().kind, DialogKind::Save);

  app_.host().script_dialog(DialogScript::pick({target.string()}));
  EXPECT_TRUE(call("save_file", R"({"title":"Save","textContents":""})").ok);
  EXPECT_EQ(stdfs::file_size(target), 0u);

  // The old file has 100 bytes and the new text 11, so leftover bytes would show if the file were
  // not truncated.
  file("info.txt", std::string(100, 'o'));
  app_.host().script_dialog(DialogScript::pick({target.string()}));
  EXPECT_TRUE(call("save_file", R"({"title":"Save","textContents":"Dur\u00e9e: 5 s"})").ok);
  // The literal is split because the e after \xA9 would otherwise be read as a further hex digit
  // of the escape.
  EXPECT_EQ(testing::read_text(target),
            "Dur\xC3\xA9"
            "e: 5 s");
  // A saved file is not for the page to load.
  EXPECT_FALSE(scope_->resolve(target).has_value());
}

TEST_F(DialogCommands, SaveFileReportsTheSystemsOwnWordsWhenItCannotWrite) {
  auto folder = app_.home() / "taken";
  stdfs::create_directories(folder);
  app_.host().script_dialog(DialogScript::pick({folder.string()}));
  EXPECT_EQ(call("save_file", R"({"title":"t","textContents":"x"})"),
            Answer::failure("Is a directory (os error 21)"));
  // The parent folder is missing, and the command must report that instead of creating it.
  app_.host().script_dialog(DialogScript::pick({(app_.home() / "no/such/x.txt").string()}));
  EXPECT_EQ(call("save_file", R"({"title":"t","textContents":"x"})"),
            Answer::failure("No such file or directory (os error 2)"));
  EXPECT_FALSE(stdfs::exists(app_.home() / "no"));
}

TEST_F(DialogCommands, SaveFileTakesItsPlacementFromTheDefaultPath) {
  auto videos = app_.home() / "Videos";
  stdfs::create_directories(videos);
  // Cancelling is enough, because the placement is already in the request when the dialog is
  // shown.
  app_.host().script_dialog(DialogScript::cancel());
  call("save_file",
       R"({"title":"t","defaultPath":)" + quoted((videos / "clip.mp4").string()) + "}");
  EXPECT_EQ(last_dialog().start_folder, videos.string());
  EXPECT_EQ(last_dialog().proposed_name, "clip.mp4");
}

TEST(SplitDefaultPath, SplitsAtSlashesOnly) {
  testing::TempDir tmp;
  auto videos = tmp.path() / "Videos";
  stdfs::create_directories(videos);
  // A plain file used as a parent: the path exists but is not a folder, so it must not become the
  // start folder.
  std::ofstream(tmp.path() / "file.txt") << "x";
  const std::string v = videos.string();
  const std::string t = tmp.path().string();
  struct Case {
    std::string in;
    std::optional<std::string> folder;
    std::optional<std::string> name;
  };
  // The folder is given only if it exists as a directory, but the name survives without it:
  // Missing/clip.mp4 still proposes clip.mp4. Trailing slashes are dropped first, so Videos/
  // proposes Videos inside its parent. A backslash is an ordinary character of the name. A last
  // part of . or .. gives no name, and leaves what stands before it as the folder.
  const Case cases[] = {
      {v + "/clip.mp4", v, "clip.mp4"},
      {t + "/Missing/clip.mp4", std::nullopt, "clip.mp4"},
      {"output.mp4", std::nullopt, "output.mp4"},
      {v + "/", t, "Videos"},
      {v + "//", t, "Videos"},
      {"   ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" " + v + "/clip.mp4", std::nullopt, "clip.mp4"},
      {v + "\\clip.mp4", t, "Videos\\clip.mp4"},
      {"C:\\Videos\\clip.mp4", std::nullopt, "C:\\Videos\\clip.mp4"},
      {v + "/..", v, std::nullopt},
      {v + "/.", v, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"/clip.mp4", "/", "clip.mp4"},
      {"Videos/clip.mp4", std::nullopt, "clip.mp4"},
      {t + "/file.txt/clip.mp4", std::nullopt, "clip.mp4"},
  };
  for (const auto& c : cases) {
    SavePlacement p = split_default_path(c.in);
    EXPECT_EQ(p.start_folder, c.folder) << "[" << c.in << "]";
    EXPECT_EQ(p.proposed_name, c.name) << "[" << c.in << "]";
  }
}

TEST(FilePathText, IsThePathsTextWithBadBytesReplaced) {
  EXPECT_EQ(*file_path_text({"/tmp/a b.mp4", false}), "/tmp/a b.mp4");
  // The byte FF cannot occur in UTF-8 and becomes U+FFFD, whose three bytes are EF BF BD. An item
  // flagged as a URI is refused below even with the file scheme, and so is an empty path.
  EXPECT_EQ(*file_path_text({"/tmp/\xFF.mp4", false}), "/tmp/\xEF\xBF\xBD.mp4");
  EXPECT_FALSE(file_path_text({"file:///tmp/a.mp4", true}).ok());
  EXPECT_FALSE(file_path_text({"", false}).ok());
}

}  // namespace
}  // namespace halvexa::commands
