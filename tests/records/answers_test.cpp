/*
 * Pins the exact JSON text of the records that answer version, diagnostics, update and statistics
 * queries. Each record is built in memory and compared as a whole string, so a renamed key, a
 * changed order or added whitespace fails.
 */
#include "records/answers.hpp"

#include <gtest/gtest.h>

namespace halvexa {
namespace {

// An unset optional is written as null, not left out, so a reader finds the same keys in each
// case.
TEST(Answers, WrittenCompactWithEveryKeyInOrder) {
  ToolStatus missing;
  ToolStatus found{true, "2025.01.15", "/usr/bin/yt-dlp"};
  EXPECT_EQ(json::to_json(missing), R"({"installed":false,"version":null,"path":null})");

  // The ffprobe entry is installed yet has no version: the two fields are written independently.
  BinaryVersions versions{"1.0.0", found, missing, ToolStatus{true, std::nullopt, "/x/ffprobe"}};
  EXPECT_EQ(json::to_json(versions),
            R"({"appVersion":"1.0.0","ytdlp":{"installed":true,"version":"2025.01.15",)"
            R"("path":"/usr/bin/yt-dlp"},"ffmpeg":{"installed":false,"version":null,"path":null},)"
            R"("ffprobe":{"installed":true,"version":null,"path":"/x/ffprobe"}})");

  DiagnosticsReport report{"1.0.0", missing, missing, missing, true, "/home/u/Downloads", false};
  EXPECT_EQ(json::to_json(report),
            R"({"appVersion":"1.0.0","ytdlp":{"installed":false,"version":null,"path":null},)"
            R"("ffmpeg":{"installed":false,"version":null,"path":null},)"
            R"("ffprobe":{"installed":false,"version":null,"path":null},"internet":true,)"
            R"("downloadDirectory":"/home/u/Downloads","downloadDirectoryValid":false})");

  EXPECT_EQ(json::to_json(YtdlpUpdateCheck{}),
            R"({"current":null,"latest":null,"updateAvailable":false,"releaseUrl":null})");
  EXPECT_EQ(json::to_json(AppUpdateInfo{true, "1.0.0", "1.1.0", std::nullopt, "2026-01-02"}),
            R"({"available":true,"current":"1.0.0","version":"1.1.0","notes":null,)"
            R"("date":"2026-01-02"})");
  // The largest 64-bit unsigned value, 2^64 - 1, must keep every digit; passing through a double
  // would round it.
  EXPECT_EQ(json::to_json(DownloadStats{3, 18446744073709551615ull}),
            R"({"files":3,"bytes":18446744073709551615})");
}

}  // namespace
}  // namespace halvexa
