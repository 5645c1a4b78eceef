/*
 * Describes several command answers as JSON in two matching halves: plain structs that hold the
 * values, and RecordInfo specialisations that tie each JSON key to a member pointer. The record
 * writer works from those tuples, so a member added to a struct but not to its tuple still
 * compiles and is simply missing from the JSON. The keys are literals of their own, so renaming a
 * member leaves the JSON text as it was. ToolStatus is the shared part, held by value in both
 * reports that cover the three tools.
 */
#pragma once
// The answers of the commands that report on tools, updates, diagnostics and
// statistics. Written compact; never read.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/json_record.hpp"

namespace halvexa {

// One outside tool: found or not, its first version line and its path.
struct ToolStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> path;
  // The structs that hold a ToolStatus default their own comparison, which would be deleted
  // without this one.
  bool operator==(const ToolStatus&) const = default;
};

// Answer of get_binary_versions.
struct BinaryVersions {
  std::string appVersion;
  ToolStatus ytdlp;
  ToolStatus ffmpeg;
  ToolStatus ffprobe;
  bool operator==(const BinaryVersions&) const = default;
};

// Answer of get_diagnostics.
struct DiagnosticsReport {
  std::string appVersion;
  ToolStatus ytdlp;
  ToolStatus ffmpeg;
  ToolStatus ffprobe;
  bool internet = false;
  std::string downloadDirectory;
  // Kept apart from the path, so an answer can name a folder and still report it as not valid.
  bool downloadDirectoryValid = false;
  bool operator==(const DiagnosticsReport&) const = default;
};

// Answer of check_ytdlp_update.
struct YtdlpUpdateCheck {
  std::optional<std::string> current;
  std::optional<std::string> latest;
  // A plain bool, so the answer has a definite yes or no even when either version is null.
  bool updateAvailable = false;
  std::optional<std::string> releaseUrl;
  bool operator==(const YtdlpUpdateCheck&) const = default;
};

// Answer of app_check_update.
struct AppUpdateInfo {
  bool available = false;
  std::string current;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  bool operator==(const AppUpdateInfo&) const = default;
};

// Answer of get_download_stats.
struct DownloadStats {
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool operator==(const DownloadStats&) const = default;
};

}  // namespace halvexa

namespace halvexa::json {

// Keys come out in tuple order and an empty optional as null, so a default ToolStatus gives
// {"installed":false,"version":null,"path":null}.
template <>
struct RecordInfo<ToolStatus> {
  static constexpr std::string_view name = "ToolStatus";
  static constexpr auto fields = std::make_tuple(required("installed", &ToolStatus::installed),
                                                 optional("version", &ToolStatus::version),
                                                 optional("path", &ToolStatus::path));
};

template <>
struct RecordInfo<BinaryVersions> {
  static constexpr std::string_view name = "BinaryVersions";
  static constexpr auto fields = std::make_tuple(
      required("appVersion", &BinaryVersions::appVersion),
      required("ytdlp", &BinaryVersions::ytdlp), required("ffmpeg", &BinaryVersions::ffmpeg),
      required("ffprobe", &BinaryVersions::ffprobe));
};

template <>
struct RecordInfo<DiagnosticsReport> {
  static constexpr std::string_view name = "DiagnosticsReport";
  static constexpr auto fields = std::make_tuple(
      required("appVersion", &DiagnosticsReport::appVersion),
      required("ytdlp", &DiagnosticsReport::ytdlp), required("ffmpeg", &DiagnosticsReport::ffmpeg),
      required("ffprobe", &DiagnosticsReport::ffprobe),
      required("internet", &DiagnosticsReport::internet),
      required("downloadDirectory", &DiagnosticsReport::downloadDirectory),
      required("downloadDirectoryValid", &DiagnosticsReport::downloadDirectoryValid));
};

template <>
struct RecordInfo<YtdlpUpdateCheck> {
  static constexpr std::string_view name = "YtdlpUpdateCheck";
  static constexpr auto fields =
      std::make_tuple(optional("current", &YtdlpUpdateCheck::current),
                      optional("latest", &YtdlpUpdateCheck::latest),
                      required("updateAvailable", &YtdlpUpdateCheck::updateAvailable),
                      optional("releaseUrl", &YtdlpUpdateCheck::releaseUrl));
};

// Only the first two keys are sure to hold a value: with just current set to "1.2.0" the text is
// {"available":false,"current":"1.2.0","version":null,"notes":null,"date":null}.
template <>
struct RecordInfo<AppUpdateInfo> {
  static constexpr std::string_view name = "AppUpdateInfo";
  static constexpr auto fields = std::make_tuple(
      required("available", &AppUpdateInfo::available),
      required("current", &AppUpdateInfo::current), optional("version", &AppUpdateInfo::version),
      optional("notes", &AppUpdateInfo::notes), optional("date", &AppUpdateInfo::date));
};

// Both totals start at 0 and are required, so an untouched record gives {"files":0,"bytes":0} and
// no nulls.
template <>
struct RecordInfo<DownloadStats> {
  static constexpr std::string_view name = "DownloadStats";
  static constexpr auto fields = std::make_tuple(required("files", &DownloadStats::files),
                                                 required("bytes", &DownloadStats::bytes));
};

}  // namespace halvexa::json
