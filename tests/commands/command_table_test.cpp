// The command table as a whole: which names it answers, and how every
// command reads its arguments before its body may change anything.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "app/startup.hpp"
#include "commands/dispatch.hpp"
#include "core/fs.hpp"
#include "downloader/queue/queue.hpp"
#include "media/tools/tool_jobs.hpp"
#include "stores/settings.hpp"
#include "support/test_app.hpp"

namespace halvexa::commands {
namespace {

// The JSON shape an argument must have. It picks both the values that have to be refused and the
// filler used for arguments that come earlier.
enum class Type { Text, Bool, TextList, IdList, Record, RecordList };

struct ArgSpec {
  std::string key;
  Type type;
  // When false, a missing key and a null are both accepted, so only values of a wrong type are
  // tested for refusal.
  bool required = true;
};

struct CommandSpec {
  std::string name;
  CommandKind kind;
  std::vector<ArgSpec> args;
};

// Every command whose body exists, with its arguments in reading order.
const std::vector<CommandSpec>& registered() {
  // The order of the arguments matters: the refusal test fills in those before the one under test
  // and expects the error to name that one.
  static const std::vector<CommandSpec> table = {
      {"analyze_urls",
       CommandKind::Async,
       {{"urls", Type::TextList}, {"queries", Type::TextList, false}}},
      {"probe_audio_languages", CommandKind::Async, {{"urls", Type::TextList}}},
      {"start_downloads", CommandKind::Sync, {{"payload", Type::Record}}},
      {"cancel_download", CommandKind::Sync, {{"taskId", Type::Text}}},
      {"cancel_all", CommandKind::Sync, {}},
      {"retry_download", CommandKind::Sync, {{"taskId", Type::Text}}},
      {"retry_failed", CommandKind::Sync, {}},
      {"pause_download", CommandKind::Sync, {{"taskId", Type::Text}}},
      {"resume_download", CommandKind::Sync, {{"taskId", Type::Text}}},
      {"reorder_queue", CommandKind::Sync, {{"ids", Type::TextList}}},
      {"remove_download", CommandKind::Sync, {{"taskId", Type::Text}}},
      {"clear_completed", CommandKind::Sync, {}},
      {"get_queue", CommandKind::Sync, {}},
      {"get_settings", CommandKind::Sync, {}},
      {"save_settings", CommandKind::Sync, {{"settings", Type::Record}}},
      {"get_history", CommandKind::Sync, {}},
      {"clear_history", CommandKind::Sync, {}},
      {"open_file", CommandKind::Sync, {{"path", Type::Text}}},
      {"open_folder", CommandKind::Sync, {{"path", Type::Text}}},
      {"open_app_data_folder", CommandKind::Sync, {}},
      {"get_logs", CommandKind::Sync, {}},
      {"ffmpeg_get_media_info", CommandKind::Async, {{"path", Type::Text}}},
      {"tools_start_job", CommandKind::Async, {{"request", Type::Record}}},
      {"tools_cancel_job", CommandKind::Async, {{"jobId", Type::Text}}},
      {"ffmpeg_list_jobs", CommandKind::Async, {}},
      {"ffmpeg_clear_jobs", CommandKind::Async, {}},
      {"ffmpeg_remove_job", CommandKind::Async, {{"jobId", Type::Text}}},
      {"get_download_stats", CommandKind::Sync, {}},
      {"list_watched_playlists", CommandKind::Sync, {}},
      {"watch_playlist", CommandKind::Sync, {{"payload", Type::Record}}},
      {"unwatch_playlist", CommandKind::Sync, {{"playlistId", Type::Text}}},
      {"set_watch_auto_download",
       CommandKind::Sync,
       {{"playlistId", Type::Text}, {"enabled", Type::Bool}}},
      {"get_watch_paused", CommandKind::Sync, {}},
      {"set_watch_paused", CommandKind::Sync, {{"playlistId", Type::Text}, {"paused", Type::Bool}}},
      {"set_watch_global_paused", CommandKind::Sync, {{"paused", Type::Bool}}},
      {"check_watched_playlists", CommandKind::Async, {}},
      {"list_schedules", CommandKind::Sync, {}},
      {"create_schedule", CommandKind::Sync, {{"payload", Type::Record}}},
      {"cancel_schedule", CommandKind::Sync, {{"scheduleId", Type::Text}}},
      {"remove_schedule", CommandKind::Sync, {{"scheduleId", Type::Text}}},
      {"peek_deep_link_results", CommandKind::Sync, {}},
      {"ack_deep_link_results", CommandKind::Sync, {{"ids", Type::IdList}}},
      {"choose_file",
       CommandKind::Async,
       {{"title", Type::Text}, {"filters", Type::RecordList, false}}},
      {"choose_files",
       CommandKind::Async,
       {{"title", Type::Text}, {"filters", Type::RecordList, false}}},
      {"choose_download_directory", CommandKind::Async, {}},
      {"save_file",
       CommandKind::Async,
       {{"title", Type::Text},
        {"defaultPath", Type::Text, false},
        {"filters", Type::RecordList, false},
        {"textContents", Type::Text, false}}},
      {"export_link_list", CommandKind::Async, {{"urls", Type::TextList}}},
      {"export_history_pdf", CommandKind::Async, {}},
      {"get_binary_versions", CommandKind::Async, {}},
      {"get_diagnostics", CommandKind::Async, {}},
      {"check_ytdlp_update", CommandKind::Async, {}},
      {"update_ytdlp", CommandKind::Async, {}},
      {"clear_ytdlp_cache", CommandKind::Async, {}},
      {"app_check_update", CommandKind::Async, {}},
      {"app_install_update", CommandKind::Async, {{"cancelDownloads", Type::Bool, false}}},
  };
  return table;
}

// JSON values of every other type than `type`, null apart.
std::vector<std::string> wrong_values(Type type) {
  // Null is left out because optional arguments accept it; the caller adds it for required ones.
  // Bool, for example, gets back seven of these eight values, and a record gets all eight.
  std::vector<std::string> all = {"true", "7", "-1", "1.5", "\"text\"", "[\"a\"]", "[1]", "{}"};
  std::vector<std::string> out;
  for (const auto& v : all) {
    bool fits = false;
    switch (type) {
      case Type::Text:
        fits = v == "\"text\"";
        break;
      case Type::Bool:
        fits = v == "true";
        break;
      case Type::TextList:
        fits = v == "[\"a\"]";
        break;
      case Type::IdList:
        fits = v == "[1]";
        break;
      // An empty object lacks the required fields, so it is refused too.
      case Type::Record:
        fits = false;
        break;
      // Neither texts, numbers nor an object are records.
      case Type::RecordList:
        fits = false;
        break;
    }
    if (!fits) out.push_back(v);
  }
  return out;
}

// A value that reads as the type, for the arguments before the one tested.
std::string good_value(const ArgSpec& arg) {
  switch (arg.type) {
    case Type::Text:
      // One text serves for ids, titles and paths alike, since the call is meant to be refused at
      // a later argument before its body runs.
      return "\"/nowhere\"";
    case Type::Bool:
      return "true";
    case Type::TextList:
      return "[]";
    case Type::IdList:
      return "[]";
    case Type::Record:
      return "{}";
    case Type::RecordList:
      return "[]";
  }
  return "null";
}

// Every file below `root` with its bytes.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  // Keyed by path, so two snapshots compare equal whatever order the folders are walked in.
  // Folders are stored too, with empty bytes, so a newly made empty folder also shows as a change.
  std::map<std::string, std::string> out;
  // With an error code the iterator does not throw: a root that cannot be opened gives the end
  // iterator and so an empty map.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string bytes;
    if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream s;
      // For an empty file this inserts nothing and sets the fail bit of s, which is harmless
      // because s.str() still gives an empty string.
      s << in.rdbuf();
      bytes = s.str();
    }
    out[it->path().string()] = bytes;
  }
  return out;
}

// Runs the real command table over a test context that has a queue, media jobs and store files.
// Tests call commands by name and then compare files, queue text, sent events and opened URIs, so
// a call that should have been refused leaves a trace if its body ran.
class CommandTable : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = app_.context();
    // Records the URI instead of opening anything, so a test can tell whether a command got as far
    // as the host.
    context->host.open_uri = [this](std::string_view uri) -> std::optional<std::string> {
      opened_.emplace_back(uri);
      return std::nullopt;
    };
    // The bare contexts in the last two tests go without this call and without a queue, which is
    // why their commands answer the state error.
    install_media_jobs(*context);
    // A queue without its worker, holding a queued and a paused job, so that
    // a refused call that reached it would show.
    queue_ = std::make_shared<DownloadQueue>(*context, 2, QueueOptions{});
    // The context and the fixture share one queue, so tests can read directly what the commands
    // have done to it.
    context->queue = queue_;
    VideoItem a, b;
    a.id = "a1";
    b.id = "b2";
    for (VideoItem* v : {&a, &b}) {
      v->url = "https://www.youtube.com/watch?v=" + v->id;
      v->available = true;
    }
    // Both videos must be queued, because the second returned job is the one that gets paused.
    auto jobs = queue_->enqueue_videos({{a, b}, "mp4", "best"});
    queue_->pause_job(jobs[1].id);
    dispatcher_ = std::make_unique<Dispatcher>(context, application_commands());
    // Stores that a body would change.
    ASSERT_TRUE(fs::atomic_write_file(app_.data_dir() / "history.json", "[]").ok());
    // Saving the loaded settings puts the file on disk before a test takes its snapshot, so a
    // later difference comes from a command and not from a first write.
    ASSERT_TRUE(save_settings_file(context->env, load_settings(context->env)).ok());
    ASSERT_TRUE(fs::atomic_write_file(app_.data_dir() / "watched.json", "{}").ok());
    ASSERT_TRUE(fs::atomic_write_file(app_.data_dir() / "schedules.json", "[]").ok());
  }

  Answer call(const std::string& name, const std::string& args) {
    // Gives back the answer itself for Sync and Async commands alike, so tests need no waiting of
    // their own.
    return dispatcher_->call_now(name, args);
  }

  // Comparing the serialized text catches a change in the order or state of the jobs as well as in
  // their number.
  std::string queue_text() const { return serialize_download_jobs(queue_->queue_snapshot()); }

  // Members are destroyed in reverse order: the dispatcher goes first, then the fixture's hold on
  // the queue, and the app with its folders last. Keep that order when adding members.
  testing::TestApp app_;
  std::shared_ptr<DownloadQueue> queue_;
  std::vector<std::string> opened_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(CommandTable, RegistersExactlyTheCommandsWithBodies) {
  std::set<std::string> expected;
  for (const auto& c : registered()) expected.insert(c.name);
  // A missing or extra command makes the two sets differ. A set drops duplicates, though, so the
  // length of the list is compared as well.
  auto names = dispatcher_->table().names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), expected.size()) << "a name registered twice";
  for (const auto& c : registered()) {
    const Command* found = dispatcher_->table().find(c.name);
    // Must be an ASSERT, since the next line reads through the pointer.
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_EQ(found->kind, c.kind) << c.name;
  }
}

TEST_F(CommandTable, NamesMatchExactly) {
  for (const auto& c : registered()) {
    std::string upper = c.name;
    // Plain ASCII arithmetic, such as 'g' - 'a' + 'A' = 'G'. It needs a name that starts with a
    // lower-case letter, as those in the table do.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    // For choose_file these are Choose_file, the name with a space before or after, the name with
    // a newline, choose_fil and choose_files. Only the last is a real command, and the check below
    // skips it.
    for (const std::string& near : {upper, " " + c.name, c.name + " ", c.name + "\n",
                                    c.name.substr(0, c.name.size() - 1), c.name + "s"}) {
      // choose_file and choose_files are each other's near names.
      if (dispatcher_->table().find(near) &&
          std::any_of(registered().begin(), registered().end(),
                      [&](const auto& r) { return r.name == near; }))
        continue;
      // Kept in a variable so it can be asked afterwards: for an unknown name dispatch returns
      // false and leaves the reply unanswered, which lets the caller decide what to do.
      Reply reply([](Answer) {});
      EXPECT_FALSE(dispatcher_->dispatch(near, "{}", reply)) << "[" << near << "]";
      EXPECT_FALSE(reply.answered());
    }
  }
  for (const char* near : {"Get_queue", " get_queue", "get_queue ", "start_download"})
    EXPECT_FALSE(dispatcher_->handles(near)) << near;
  // Unlike dispatch, call_now does answer an unknown name, with a failure that quotes the name as
  // it was given.
  EXPECT_EQ(call("Get_queue", "{}"), Answer::failure(unknown_command_text("Get_queue")));
}

TEST_F(CommandTable, RefusesMissingNullAndMistypedArgumentsWithoutChangingAnything) {
  // The state is recorded once here and compared once after all the calls. A mismatch at the end
  // therefore says that some refused call had an effect, but not which one.
  const auto before = snapshot(app_.home().path());
  const std::string queue_before = queue_text();
  const size_t events_before = app_.host().events().size();
  for (const auto& c : registered()) {
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const ArgSpec& arg = c.args[i];
      // The arguments read before this one are given, so the refusal is
      // this argument's.
      auto with = [&](const std::optional<std::string>& value) {
        std::string out = "{";
        for (std::size_t j = 0; j < i; ++j) {
          if (j) out += ',';
          out += "\"" + c.args[j].key + "\":" + good_value(c.args[j]);
        }
        if (value) {
          if (i) out += ',';
          out += "\"" + arg.key + "\":" + *value;
        }
        return out + "}";
      };
      if (i > 0 && c.args[0].type == Type::Record) continue;  // an empty record is refused first
      // Names both the argument and the command, so a refusal caused by some other argument does
      // not pass for this one.
      const std::string prefix = "invalid args `" + arg.key + "` for command `" + c.name + "`: ";

      std::vector<std::string> refused = wrong_values(arg.type);
      // Only a required argument may be refused for being absent or null. The missing key has its
      // own exact message, while null is checked by prefix along with the wrong types.
      if (arg.required) {
        Answer missing = call(c.name, with(std::nullopt));
        EXPECT_EQ(missing, Answer::failure(prefix + missing_arg_message(c.name, arg.key)))
            << c.name;
        refused.push_back("null");
      }
      for (const auto& value : refused) {
        Answer a = call(c.name, with(value));
        EXPECT_FALSE(a.ok) << c.name << " took " << arg.key << "=" << value;
        EXPECT_TRUE(a.error.starts_with(prefix)) << c.name << ": " << a.error;
      }
      // Done for the first argument only, since raw bytes leave no place for earlier ones. They
      // are refused even where that argument is optional, as in app_install_update, so they do not
      // count as an empty object.
      if (i == 0) {
        // Raw bytes instead of an argument object.
        auto p = std::make_shared<std::promise<Answer>>();
        auto f = p->get_future();
        ASSERT_TRUE(dispatcher_->dispatch(c.name, std::nullopt,
                                          Reply([p](Answer x) { p->set_value(std::move(x)); })));
        // The return value of dispatch only says that the name was taken, so the test blocks here
        // until the answer itself comes.
        Answer raw = f.get();
        EXPECT_TRUE(raw.error.starts_with(prefix)) << c.name << ": " << raw.error;
      }
    }
  }
  EXPECT_EQ(snapshot(app_.home().path()), before);
  EXPECT_EQ(queue_text(), queue_before);
  EXPECT_EQ(app_.host().events().size(), events_before) << "a refused call sent an event";
  EXPECT_TRUE(opened_.empty());
  // Asks the media jobs as well, because a job started by a refused tools_start_job need not show
  // in the files or the download queue.
  EXPECT_EQ(call("ffmpeg_list_jobs", "{}"), Answer::value_json("[]"));
}

TEST_F(CommandTable, ANullOptionalArgumentIsAnAbsentOne) {
  // analyze_urls with no links to look at answers at once.
  Answer absent = call("analyze_urls", R"({"urls":[]})");
  // Whole answers are compared, so null, an empty list and a missing key must give the same result
  // and not merely all succeed.
  EXPECT_EQ(call("analyze_urls", R"({"urls":[],"queries":null})"), absent);
  EXPECT_EQ(call("analyze_urls", R"({"urls":[],"queries":[]})"), absent);
}

TEST_F(CommandTable, ExtraKeysAreIgnored) {
  for (const char* name : {"get_settings", "get_history", "get_download_stats", "get_logs",
                           "ffmpeg_list_jobs", "ffmpeg_clear_jobs", "get_queue", "list_schedules",
                           "get_watch_paused", "list_watched_playlists"}) {
    Answer plain = call(name, "{}");
    EXPECT_TRUE(plain.ok) << name << ": " << plain.error;
    // The added settings key is an argument of another command, and its null would be refused
    // there. Here it must make no difference.
    EXPECT_EQ(call(name, R"({"extra":1,"settings":null})"), plain) << name;
    EXPECT_EQ(call(name, "null"), plain) << name << ": no argument object at all";
  }
  // The second key belongs to a different command and has the wrong type for it, so the call would
  // fail if that key were read.
  EXPECT_EQ(call("tools_cancel_job", R"({"jobId":"x","taskId":5})"), Answer::null());
  EXPECT_EQ(call("cancel_download", R"({"taskId":"x","jobId":5})"), Answer::null());
  // The root folder does exist, so this also shows that open_file treats a folder as a file that
  // was not found.
  EXPECT_EQ(call("open_file", R"({"path":"/","extra":[]})"), Answer::failure("File not found: /"));
}

TEST_F(CommandTable, CommandsWithoutAResultAnswerNull) {
  EXPECT_EQ(call("clear_history", "{}").json, "null");
  EXPECT_EQ(call("tools_cancel_job", R"({"jobId":"none"})").json, "null");
  EXPECT_EQ(call("ffmpeg_remove_job", R"({"jobId":"none"})").json, "null");
  EXPECT_EQ(call("open_folder", R"({"path":"/tmp"})").json, "null");
  EXPECT_EQ(call("open_app_data_folder", "{}").json, "null");
  // The envelope wraps the bare JSON of the answer, so a command without a result still carries an
  // explicit null value.
  EXPECT_EQ(call("open_app_data_folder", "{}").envelope(), R"({"ok":true,"value":null})");
  // Ids that name no job change nothing and still answer null.
  const std::string queue_before = queue_text();
  for (const char* name : {"cancel_download", "retry_download", "pause_download", "resume_download",
                           "remove_download"})
    EXPECT_EQ(call(name, R"({"taskId":"none"})").json, "null") << name;
  EXPECT_EQ(call("reorder_queue", R"({"ids":["none"]})").json, "null");
  EXPECT_EQ(queue_text(), queue_before);
  // These act on the whole queue and not on an id, so they run after the queue has been compared.
  for (const char* name : {"cancel_all", "retry_failed", "clear_completed"})
    EXPECT_EQ(call(name, "{}").json, "null") << name;
  for (const char* name : {"unwatch_playlist", "set_watch_paused", "set_watch_auto_download",
                           "set_watch_global_paused", "cancel_schedule", "remove_schedule"}) {
    // One object serves all six commands because each ignores the keys it does not read. The id x
    // names no playlist and no schedule.
    Answer a = call(name, R"({"playlistId":"x","scheduleId":"x","paused":true,"enabled":true})");
    EXPECT_EQ(a.json, "null") << name << ": " << a.error;
    EXPECT_TRUE(a.ok) << name;
  }
}

TEST_F(CommandTable, NumbersAreReadStrictly) {
  // Puts the given text in place of the parallelDownloads value and leaves the other settings
  // valid, so a refusal can only come from that number.
  auto settings_with = [&](const std::string& limit) {
    auto v = json::parse(serialize_app_settings(load_settings(dispatcher_->context().env)));
    std::string text = json::write(*v);
    auto at = text.find("\"parallelDownloads\":");
    // The value is taken to end at the next comma, so the field must not be the last one.
    // Otherwise find returns npos and the replacement would swallow the closing brace too.
    auto end = text.find(',', at);
    text.replace(at, end - at, "\"parallelDownloads\":" + limit);
    return R"({"settings":)" + text + "}";
  };
  // A good number goes first to show that the built text is accepted at all. It writes the
  // settings file, so the snapshot has to come after it.
  ASSERT_TRUE(call("save_settings", settings_with("1")).ok);
  const auto before = snapshot(app_.home().path());
  // 2.0 and 1e0 are whole in value but are refused for the way they are written. 4294967296 is
  // 2^32, one more than 32 unsigned bits can hold.
  for (const char* bad : {"true", "\"2\"", "1.5", "2.0", "-1", "4294967296", "1e0"}) {
    Answer a = call("save_settings", settings_with(bad));
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_TRUE(a.error.starts_with("invalid args `settings` for command `save_settings`: "))
        << a.error;
  }
  // The same strictness must hold for a number nested two levels down, inside the options of a
  // request.
  for (const char* bad : {"-1", "2.5", "true", "\"10\""}) {
    Answer a =
        call("tools_start_job", std::string(R"({"request":{"tool":"gif","inputPath":"/x",)") +
                                    R"("options":{"fps":)" + bad + "}}}");
    EXPECT_TRUE(a.error.starts_with("invalid args `request` for command `tools_start_job`: "))
        << bad << ": " << a.error;
  }
  EXPECT_EQ(snapshot(app_.home().path()), before);
}

TEST_F(CommandTable, RecordsReadInTheirArrayFormOnlyWhenComplete) {
  AppSettings s = load_settings(dispatcher_->context().env);
  // Changed from the loaded settings so that reading the file back can show that the array's
  // values landed in the right fields.
  s.theme = "light";
  auto object = json::parse(serialize_app_settings(s));
  // The array form holds the values alone, in the order in which the serialized object lists its
  // fields. Position is all that ties a value to its field.
  json::Value::Array values;
  for (const auto& m : object->as_object()) values.push_back(m.value);
  std::string array_text = json::write(json::Value(values));
  Answer saved = call("save_settings", R"({"settings":)" + array_text + "}");
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(load_settings(dispatcher_->context().env).theme, "light");

  const auto before = snapshot(app_.home().path());
  // Two values do not fill the record. The call must fail as a whole rather than save these two
  // and use defaults for the rest.
  Answer shorter = call("save_settings", R"({"settings":["dark","en"]})");
  EXPECT_TRUE(shorter.error.starts_with("invalid args `settings` for command `save_settings`: "))
      << shorter.error;
  Answer request = call("tools_start_job", R"({"request":["trim"]})");
  EXPECT_TRUE(request.error.starts_with("invalid args `request`")) << request.error;
  EXPECT_EQ(snapshot(app_.home().path()), before);
}

TEST_F(CommandTable, CommandsWithoutTheirStateAnswerTheStateError) {
  testing::TestApp bare;
  Dispatcher d(bare.context(), application_commands());
  // Many of these commands have required arguments, which the empty object lacks. If arguments
  // were read first, the answer would be an invalid args error instead.
  for (const char* name :
       {"tools_start_job", "tools_cancel_job", "ffmpeg_list_jobs", "ffmpeg_clear_jobs",
        "ffmpeg_remove_job", "start_downloads", "cancel_download", "cancel_all", "retry_download",
        "retry_failed", "pause_download", "resume_download", "reorder_queue", "remove_download",
        "clear_completed", "get_queue", "save_settings"}) {
    // The state is looked up before the arguments are read.
    EXPECT_EQ(d.call_now(name, "{}"), Answer::from_error(missing_state_error(name))) << name;
  }
}

TEST_F(CommandTable, WatchCommandsWithoutTheQueueAnswerTheStateError) {
  testing::TestApp bare;
  Dispatcher d(bare.context(), application_commands());
  // watch_playlist also lacks its payload here, so the state error shows that the queue is looked
  // up before the payload is read.
  for (const char* name : {"watch_playlist", "check_watched_playlists"})
    EXPECT_EQ(d.call_now(name, "{}"), Answer::from_error(missing_state_error(name))) << name;
  // Only the fixture's own app gets a watched.json in SetUp, so a file here could only come from
  // one of the two calls.
  EXPECT_FALSE(std::filesystem::exists(bare.data_dir() / "watched.json"));
}

}  // namespace
}  // namespace halvexa::commands
