#pragma once
// The stand-in yt-dlp in a temporary folder of its own, recording every run
// as one JSON line.

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "downloader/runner/runner.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_dir.hpp"
#include "tools_manager/tool_paths.hpp"

namespace halvexa::testing {

struct RecordedFake {
  TempDir dir;
  std::filesystem::path record = dir / "record.jsonl";
  std::filesystem::path tool;

  // `rest` is the scenario's keys after "record"; "@GRANDCHILD@" in it
  // stands for grandchild_file().
  explicit RecordedFake(std::string rest) {
    for (size_t at; (at = rest.find("@GRANDCHILD@")) != std::string::npos;)
      rest.replace(at, 12, grandchild_file());
    tool =
        install_fake_ytdlp(dir.path(), R"({"record": ")" + record.string() + "\", " + rest + "}");
  }
  ToolPaths tools() const { return {tool, "/usr/bin/ffmpeg"}; }
  json::Value last_run() const {
    auto lines = parse_json_lines(read_text(record));
    return lines.empty() ? json::Value() : lines.back();
  }
  std::string grandchild_file() const { return (dir / "grandchild.pid").string(); }
};

}  // namespace halvexa::testing
