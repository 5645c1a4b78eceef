/*
 * Runs yt-dlp through capture_ytdlp against a scripted fake, and checks the helpers that pick JSON
 * out of its output. Each process test builds a Fake from a JSON fragment of steps and an ending,
 * starts it, then compares the result with the record the fake leaves of its arguments,
 * environment and pid. Tests with a grandchild read its pid from a file, which also shows that it
 * had started before its end is checked. The RunnerText tests start no process and compare literal
 * text.
 */
#include "downloader/runner/runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stop_token>
#include <thread>

#include "core/process.hpp"
#include "support/fake_tools.hpp"
#include "support/recorded_fake.hpp"
#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

using Fake = testing::RecordedFake;

TEST(CaptureYtdlp, ExitCodesAndBothStreams) {
  struct Case {
    std::string scenario;
    // Fields are stdout, stderr and status. Death by a signal is expected as 128 plus its number,
    // so 9 gives 137. In the hex case, 41 ff 42 e2 82 becomes A, U+FFFD, B, U+FFFD: ff can start
    // nothing, and e2 82 is one cut-off sequence, so it yields one replacement, not two.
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
  // The parent gets a conflicting PYTHONIOENCODING, so utf-8 in the child proves that the runner's
  // value replaces an inherited one, while HALVEXA_INHERITED proves that other variables still
  // pass through.
  Fake fake(R"("exit": 0)");
  ::setenv("PYTHONIOENCODING", "latin-1", 1);
  ::setenv("HALVEXA_INHERITED", "yes", 1);
  // An empty string, spaces, quotes and shell characters would be lost, split or expanded if a
  // shell or a joined command line stood in between.
  std::vector<std::string> args = {"--", "", "two words", "it's \"quoted\" $HOME;|&", "ação"};
  auto r = capture_ytdlp(fake.tools(), args, 10);
  ::unsetenv("PYTHONIOENCODING");
  ::unsetenv("HALVEXA_INHERITED");
  // Asserted after both variables are unset, because a failed ASSERT returns at once and would
  // leave them set for later tests.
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
  // The partial stdout is not returned: a time-out is an error even when output had arrived.
  EXPECT_EQ(r.error(), AppError::message("Timed out while contacting YouTube."));
  auto run = fake.last_run();
  ASSERT_TRUE(run.is_object());
  auto grandchild = testing::wait_for_text(fake.grandchild_file());
  ASSERT_TRUE(grandchild);
  // The run led its own group: nothing of it is left.
  auto pid = static_cast<pid_t>(run.find("pid")->as_uint());
  EXPECT_TRUE(testing::wait_group_empty(pid));
  // Checked by its own pid as well, so the test does not rest on the group check alone.
  EXPECT_TRUE(testing::wait_gone(std::stoi(*grandchild)));
}

TEST(CaptureYtdlp, AnExitedRunEndsWithWhatItLeftNotAtTheTimeOut) {
  // yt-dlp prints and exits 0; what it started holds the pipes, in its
  // group or in a session of its own.
  for (const char* new_session : {"false", "true"}) {
    SCOPED_TRACE(new_session);
    // new_session is spliced in as a bare JSON literal, true or false. With true the grandchild is
    // outside the run's group, so ending the group alone would not reach it.
    Fake fake(std::string(R"("steps": [{"stdout": "{}\n"}, {"grandchild": "@GRANDCHILD@", )") +
              R"("new_session": )" + new_session + "}]");
    // The limit is far longer than the run needs: waiting for the pipes to close would end in the
    // time-out error instead of status 0.
    auto r = capture_ytdlp(fake.tools(), {"-J"}, 60s);
    ASSERT_TRUE(r.ok()) << app_error_message(r.error());
    EXPECT_EQ(r->status, 0u);
    EXPECT_EQ(r->stdout_text, "{}\n");
    auto grandchild = testing::wait_for_text(fake.grandchild_file());
    ASSERT_TRUE(grandchild);
    // The wait is 0ms, so the grandchild must already be gone when capture_ytdlp returns.
    EXPECT_TRUE(testing::wait_reaped(std::stoi(*grandchild), 0ms));
  }
}

TEST(CaptureYtdlp, AStopRequestKillsTheRunAndEverythingItStarted) {
  Fake fake(R"("steps": [{"grandchild": "@GRANDCHILD@"}, {"hang": true}])");
  std::stop_source stop;
  // Waiting for the grandchild's file makes the stop arrive while both processes run. The thread
  // is declared after fake and stop, so it is joined before the objects it refers to are
  // destroyed.
  std::jthread stopper([&] {
    testing::wait_for_text(fake.grandchild_file());
    stop.request_stop();
  });
  auto r = capture_ytdlp(fake.tools(), {"-J"}, 600s, stop.get_token());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::message("The run was stopped."));
  auto pid = static_cast<pid_t>(fake.last_run().find("pid")->as_uint());
  EXPECT_TRUE(testing::wait_group_empty(pid));
  EXPECT_TRUE(testing::wait_gone(std::stoi(*testing::wait_for_text(fake.grandchild_file()))));

  // Stopped already: nothing starts.
  std::filesystem::remove(fake.record);
  // A stop_source cannot be reset, so its token still reports the stop. The first run's record was
  // removed above; otherwise the check below would find that one.
  EXPECT_EQ(capture_ytdlp(fake.tools(), {"-J"}, 600s, stop.get_token()).error(),
            AppError::message("The run was stopped."));
  EXPECT_FALSE(std::filesystem::exists(fake.record));
}

TEST(CaptureYtdlp, StartFailuresAreIoErrors) {
  Fake fake(R"("exit": 0)");
  auto missing = capture_ytdlp({"/nonexistent/yt-dlp", "ffmpeg"}, {"--version"}, 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);
  // The explicit length keeps the NUL inside the string. A C argument ends at its first NUL, so
  // the child would have seen just "a".
  auto nul = capture_ytdlp(fake.tools(), {std::string("a\0b", 3)}, 10);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().kind, ErrorKind::Io);
  EXPECT_FALSE(fsys::exists(fake.record));  // refused before anything started
}

TEST(RunnerText, ExtractJsonObject) {
  auto ok = extract_json_object("WARNING: something\n{\"id\": \"x\", \"n\": [1]}\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(json::write(*ok), R"({"id":"x","n":[1]})");

  struct Case {
    std::string_view text;
    // Message means that no "{" with a later "}" was found; Json means that there was such text
    // but it did not parse as one value. Two objects in a row are therefore an error, not the
    // first object.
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
    // Both kinds give the user the same sentence; the kind alone tells them apart.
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
  // In the second case blanks and the carriage return around an object are ignored, the noise and
  // the broken line are skipped without an error, and the last line counts although no newline
  // ends it.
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
  // Killing before the grandchild exists would prove nothing about the tree.
  auto grandchild = testing::wait_for_text(fake.grandchild_file());
  ASSERT_TRUE(grandchild);
  kill_process_tree(static_cast<uint32_t>(child->pid()));
  process::WaitOptions wait;
  wait.timeout = 10s;
  auto outcome = child->wait(wait);
  ASSERT_TRUE(outcome.ok());
  // 128 + 9 = 137, an end by SIGKILL.
  EXPECT_EQ(outcome->status, 128u + 9);
  EXPECT_TRUE(testing::wait_gone(std::stoi(*grandchild)));
  // Already reaped: nothing happens and nothing is reported.
  kill_process_tree(static_cast<uint32_t>(child->pid()));
  // For POSIX kill, 0 addresses the caller's own process group, so passing it on would end this
  // test program.
  kill_process_tree(0);
}

TEST(RunnerText, PathToForwardSlashesLeavesLinuxPathsAlone) {
  EXPECT_EQ(path_to_forward_slashes("/home/me/Videos"), "/home/me/Videos");
  // A backslash is part of a Linux file name.
  EXPECT_EQ(path_to_forward_slashes("/tmp/a\\b"), "/tmp/a\\b");
  // The byte ff is never valid in UTF-8, so it comes out as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(path_to_forward_slashes(fsys::path("/tmp/\xff")), "/tmp/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace halvexa
