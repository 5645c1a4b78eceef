/*
 * Checks how a tool's version is read by running it, and how that becomes a ToolStatus. A fake
 * tool plays a scripted scenario of output, exit code or hang, and the probe must pick one trimmed
 * line from it. The line-picking function is also tested alone on plain strings.
 */
#include "tools_manager/versions.hpp"

#include <gtest/gtest.h>

#include "downloader/runner/runner.hpp"
#include "support/fake_tools.hpp"
#include "support/recorded_fake.hpp"
#include "support/temp_dir.hpp"

namespace halvexa {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

using Fake = testing::RecordedFake;

// In the first case the blank lines are skipped and "  2025.01.15  \r" is trimmed to the bare
// version. The second has only white space on stdout, so stderr is used, and exit code 1 does not
// matter.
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
  // The tool has already printed "1.0" when it hangs, yet the line is dropped: running past the
  // one-second limit makes the whole probe fail.
  EXPECT_EQ(tool_version_line(fake.tool, {"--version"}, 1s), std::nullopt);
  auto run = fake.last_run();
  ASSERT_TRUE(run.is_object());
  EXPECT_TRUE(testing::wait_gone(static_cast<pid_t>(run.find("pid")->as_uint())));
}

TEST(VersionProbe, YtdlpStatus) {
  Fake fake(R"("cases": [{"when_args": ["--version"], "steps": [{"stdout": "2025.02.19\n"}]}])");
  ToolContext ctx;
  ctx.env = env_from_map({{"YT_DLP_PATH", fake.tool.string()}});
  // With no system folders and, further down, an empty environment, a yt-dlp installed on the test
  // machine in either place cannot be picked up.
  ctx.system_bin_dirs = {};
  EXPECT_EQ(probe_ytdlp_status(ctx), (ToolStatus{true, "2025.02.19", fake.tool.string()}));

  ctx.env = env_from_map({});
  EXPECT_EQ(probe_ytdlp_status(ctx), (ToolStatus{false, std::nullopt, std::nullopt}));
}

TEST(VersionText, FirstNonemptyLine) {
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

}  // namespace
}  // namespace halvexa
