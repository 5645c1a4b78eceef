#include "downloader/runner/runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/process.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// The stand-in yt-dlp in a temporary folder, recording every run.
struct Fake {
  TempDir dir;
  fsys::path record = dir / "record.jsonl";
  fsys::path tool;

  // "@GRANDCHILD@" in the scenario stands for grandchild_file().
  explicit Fake(std::string rest) {
    for (size_t at; (at = rest.find("@GRANDCHILD@")) != std::string::npos;)
      rest.replace(at, 12, grandchild_file());
    tool = testing::install_fake_ytdlp(dir.path(),
                                       R"({"record": ")" + record.string() + "\", " + rest + "}");
  }
  ToolPaths tools() const { return {tool, "/usr/bin/ffmpeg"}; }
  json::Value last_run() const {
    auto text = testing::read_text(record);
    auto lines = parse_json_lines(text);
    return lines.empty() ? json::Value() : lines.back();
  }
  std::string grandchild_file() const { return (dir / "grandchild.pid").string(); }
};

TEST(CaptureYtdlp, ExitCodesAndBothStreams) {
  struct Case {
    std::string scenario;
    YtdlpOutput expected;
  } cases[] = {
      {R"("steps": [{"stdout": "{\"id\": 1}\n"}], "exit": 0)", {"{\"id\": 1}\n", "", 0}},
      {R"("steps": [{"stdout": "partial"}, {"stderr": "ERROR: [youtube] x: Video unavailable\r\n"}],
          "exit": 1)",
       {"partial", "ERROR: [youtube] x: Video unavailable\r\n", 1}},
      {R"("steps": [{"stderr": "bye"}], "signal": 9)", {"", "bye", 128 + 9}},
      {R"("signal": 15)", {"", "", 128 + 15}},
      // Ill-formed bytes become U+FFFD, one per maximal ill-formed part.
      {R"("steps": [{"stdout_hex": "41ff42e282"}, {"stderr_hex": "c328"}], "exit": 2)",
       {"A\xEF\xBF\xBD"
        "B\xEF\xBF\xBD",
        "\xEF\xBF\xBD(", 2}},
  };
  for (const auto& c : cases) {
    Fake fake(c.scenario);
    auto r = capture_ytdlp(fake.tools(), {"--dump-json"}, 10);
    ASSERT_TRUE(r.ok()) << c.scenario << ": " << app_error_message(r.error());
    EXPECT_EQ(*r, c.expected) << c.scenario;
  }
}

TEST(CaptureYtdlp, ArgumentsReachTheChildUnchangedWithThePythonVariables) {
  Fake fake(R"("exit": 0)");
  ::setenv("PYTHONIOENCODING", "latin-1", 1);
  ::setenv("HALVEXA_INHERITED", "yes", 1);
  std::vector<std::string> args = {"--", "", "two words", "it's \"quoted\" $HOME;|&", "ação"};
  auto r = capture_ytdlp(fake.tools(), args, 10);
  ::unsetenv("PYTHONIOENCODING");
  ::unsetenv("HALVEXA_INHERITED");
  ASSERT_TRUE(r.ok());

  auto run = fake.last_run();
  std::vector<std::string> argv;
  for (const auto& a : run.find("argv")->as_array()) argv.push_back(a.as_string());
  EXPECT_EQ(argv, args);
  const auto* env = run.find("env");
  ASSERT_NE(env, nullptr);
  for (auto [name, value] : {std::pair{"PYTHONUNBUFFERED", "1"},
                             {"PYTHONIOENCODING", "utf-8"},
                             {"PYTHONUTF8", "1"},
                             {"HALVEXA_INHERITED", "yes"}}) {
    ASSERT_NE(env->get_string(name), nullptr) << name;
    EXPECT_EQ(*env->get_string(name), value) << name;
  }
}

TEST(CaptureYtdlp, TimeOutKillsTheRunAndEverythingItStarted) {
  Fake fake(R"("steps": [{"stdout": "partial"}, {"grandchild": "@GRANDCHILD@"}, {"hang": true}])");
  auto r = capture_ytdlp(fake.tools(), {"--rm-cache-dir"}, 1s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::message("Timed out while contacting YouTube."));
  auto run = fake.last_run();
  ASSERT_TRUE(run.is_object());
  auto grandchild = testing::wait_for_text(fake.grandchild_file());
  ASSERT_TRUE(grandchild);
  // The run led its own group: nothing of it is left.
  auto pid = static_cast<pid_t>(run.find("pid")->as_uint());
  EXPECT_TRUE(testing::wait_group_empty(pid));
  EXPECT_TRUE(testing::wait_gone(std::stoi(*grandchild)));
}

TEST(CaptureYtdlp, StartFailuresAreIoErrors) {
  Fake fake(R"("exit": 0)");
  auto missing = capture_ytdlp({"/nonexistent/yt-dlp", "ffmpeg"}, {"--version"}, 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);
  auto nul = capture_ytdlp(fake.tools(), {std::string("a\0b", 3)}, 10);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().kind, ErrorKind::Io);
  EXPECT_FALSE(fsys::exists(fake.record));  // refused before anything started
}

TEST(VersionProbe, FirstNonBlankLineOfStdoutThenStderr) {
  struct Case {
    std::string scenario;
    std::optional<std::string> expected;
  } cases[] = {
      {R"("steps": [{"stdout": "\n  \r\n  2025.01.15  \r\nmore\n"}])", "2025.01.15"},
      {R"("steps": [{"stdout": " \n"}, {"stderr": "ffprobe version 6.0\n"}], "exit": 1)",
       "ffprobe version 6.0"},
      {R"("steps": [{"stdout": "\t\n"}, {"stderr": "\n"}])", std::nullopt},
  };
  for (const auto& c : cases) {
    Fake fake(c.scenario);
    EXPECT_EQ(tool_version_line(fake.tool, {"--version"}), c.expected) << c.scenario;
  }
  EXPECT_EQ(tool_version_line("/nonexistent/tool", {"-version"}), std::nullopt);
}

TEST(VersionProbe, AHungToolGivesNothingAndIsKilled) {
  Fake fake(R"("steps": [{"stdout": "1.0\n"}, {"hang": true}])");
  EXPECT_EQ(tool_version_line(fake.tool, {"--version"}, 1s), std::nullopt);
  auto run = fake.last_run();
  ASSERT_TRUE(run.is_object());
  EXPECT_TRUE(testing::wait_gone(static_cast<pid_t>(run.find("pid")->as_uint())));
}

TEST(VersionProbe, YtdlpStatus) {
  Fake fake(R"("cases": [{"when_args": ["--version"], "steps": [{"stdout": "2025.02.19\n"}]}])");
  ToolContext ctx;
  ctx.env = env_from_map({{"YT_DLP_PATH", fake.tool.string()}});
  ctx.system_bin_dirs = {};
  EXPECT_EQ(probe_ytdlp_status(ctx), (ToolStatus{true, "2025.02.19", fake.tool.string()}));

  ctx.env = env_from_map({});
  EXPECT_EQ(probe_ytdlp_status(ctx), (ToolStatus{false, std::nullopt, std::nullopt}));
}

TEST(RunnerText, FirstNonemptyLine) {
  struct Case {
    std::string_view text;
    std::optional<std::string> expected;
  } cases[] = {
      {"", std::nullopt},
      {"\n\r\n \t\n", std::nullopt},
      {"  a b  \nc", "a b"},
      {"\r\n\xE3\x80\x80x\xE3\x80\x80\r\n", "x"},  // Unicode white space trimmed
      {"last", "last"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_nonempty_line(c.text), c.expected) << c.text;
}

TEST(RunnerText, ExtractJsonObject) {
  auto ok = extract_json_object("WARNING: something\n{\"id\": \"x\", \"n\": [1]}\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(json::write(*ok), R"({"id":"x","n":[1]})");

  struct Case {
    std::string_view text;
    ErrorKind kind;
  } failures[] = {
      {"no braces at all", ErrorKind::Message},
      {"} before {", ErrorKind::Message},
      {"{\"a\":1}\n{\"b\":2}\n", ErrorKind::Json},  // trailing characters
      {"{not json}", ErrorKind::Json},
  };
  for (const auto& c : failures) {
    auto r = extract_json_object(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(app_error_message(r.error()), "Could not read video information.");
  }
}

TEST(RunnerText, ParseJsonLines) {
  struct Case {
    std::string_view text;
    std::vector<std::string> expected;  // compact JSON of each value
  } cases[] = {
      {"{\"a\":1}\n{\"b\":2}\n", {R"({"a":1})", R"({"b":2})"}},
      {"  {\"a\":1}  \r\nnoise\n{broken\n{\"c\":3}", {R"({"a":1})", R"({"c":3})"}},
      // No line starts with "{": the object is found inside the text.
      {"[info] result: {\"a\": 1} done", {R"({"a":1})"}},
      {"{broken\n{also broken}\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& v : parse_json_lines(c.text)) got.push_back(json::write(v));
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(KillProcessTree, EndsTheGroupAndIgnoresEndedProcesses) {
  Fake fake(R"("steps": [{"grandchild": "@GRANDCHILD@"}, {"hang": true}])");
  auto child = process::Child::spawn({fake.tool, {}, {}, {}, {}});
  ASSERT_TRUE(child.ok());
  auto grandchild = testing::wait_for_text(fake.grandchild_file());
  ASSERT_TRUE(grandchild);
  kill_process_tree(static_cast<uint32_t>(child->pid()));
  process::WaitOptions wait;
  wait.timeout = 10s;
  auto outcome = child->wait(wait);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->status, 128u + 9);
  EXPECT_TRUE(testing::wait_gone(std::stoi(*grandchild)));
  // Already reaped: nothing happens and nothing is reported.
  kill_process_tree(static_cast<uint32_t>(child->pid()));
  kill_process_tree(0);
}

TEST(InstallYtdlp, SizeLimitAndReplacement) {
  struct Case {
    size_t size;
    bool previous;
    bool installed;
  } cases[] = {
      {999'999, true, false},
      {1'000'000, true, true},
      {1'000'000, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    auto target = dir / "nested/binaries/yt-dlp";
    if (c.previous) {
      fsys::create_directories(target.parent_path());
      std::ofstream(target) << "old";
    }
    std::string bytes(c.size, 'n');
    auto st = install_ytdlp_binary(target, bytes);
    auto sibling = [&](const char* ext) { return fsys::path(target.string() + ext); };
    EXPECT_FALSE(fsys::exists(sibling(".new")));
    EXPECT_FALSE(fsys::exists(sibling(".bak")));
    if (!c.installed) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(),
                AppError::message("The yt-dlp download did not complete successfully."));
      EXPECT_EQ(testing::read_text(target), "old");
      continue;
    }
    ASSERT_TRUE(st.ok()) << app_error_message(st.error());
    EXPECT_EQ(testing::read_text(target), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);  // runnable by the next resolve
  }
}

TEST(InstallYtdlp, FileSystemFailuresAreIo) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  // The parent "folder" is a file.
  auto st = install_ytdlp_binary(dir / "file/yt-dlp", std::string(1'000'000, 'n'));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, ErrorKind::Io);
  // A folder stands where the old file would be backed up: the old file stays.
  auto target = dir / "bin/yt-dlp";
  fsys::create_directories(dir / "bin/yt-dlp.bak/inside");
  std::ofstream(target) << "old";
  auto blocked = install_ytdlp_binary(target, std::string(1'000'000, 'n'));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
  EXPECT_EQ(testing::read_text(target), "old");
  EXPECT_FALSE(fsys::exists(target.string() + ".new"));
}

TEST(RunnerText, PathToForwardSlashesLeavesLinuxPathsAlone) {
  EXPECT_EQ(path_to_forward_slashes("/home/me/Videos"), "/home/me/Videos");
  // A backslash is part of a Linux file name.
  EXPECT_EQ(path_to_forward_slashes("/tmp/a\\b"), "/tmp/a\\b");
  EXPECT_EQ(path_to_forward_slashes(fsys::path("/tmp/\xff")), "/tmp/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace halvexa
