// Every record the page reads has one full example in
// tests/fixtures/records/records.json, which the page's tests import typed
// as well. Here each example is read into the core's record and written back:
// the keys written are the example's keys, in the same order. A field added to
// a record's table fails this test until the example has it, and then the
// page's type check fails until the page's type has it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "media/ffmpeg/media_probe.hpp"
#include "media/tools/tool_jobs.hpp"
#include "records/answers.hpp"
#include "records/download.hpp"
#include "records/events.hpp"
#include "records/video.hpp"
#include "schedule/schedule_records.hpp"
#include "stores/history.hpp"
#include "stores/settings.hpp"
#include "watch/watch_records.hpp"

namespace halvexa {
namespace {

std::vector<std::string> keys_of(const json::Value& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.as_object()) keys.push_back(member.key);
  return keys;
}

// The keys the core writes for the example, after reading it as a T.
template <class T>
std::vector<std::string> written_keys(const json::Value& example) {
  auto record = json::from_value<T>(example);
  if (!record) {
    ADD_FAILURE() << "the example does not read: " << record.error().message;
    return {};
  }
  auto written = json::parse(json::to_json(*record));
  if (!written || !written->is_object()) {
    ADD_FAILURE() << "the record does not write an object";
    return {};
  }
  return keys_of(*written);
}

using KeysWritten = std::function<std::vector<std::string>(const json::Value&)>;

const std::map<std::string, KeysWritten>& crossing_records() {
  static const std::map<std::string, KeysWritten> records = {
      {"VideoItem", written_keys<VideoItem>},
      {"AudioTrack", written_keys<AudioTrack>},
      {"PlaylistSummary", written_keys<PlaylistSummary>},
      {"AnalyzeResult", written_keys<AnalyzeResult>},
      {"AnalyzeProgressPayload", written_keys<AnalyzeProgressPayload>},
      {"AudioProbeResult", written_keys<AudioProbeResult>},
      {"DownloadJob", written_keys<DownloadJob>},
      {"DownloadStatusPayload", written_keys<DownloadStatusPayload>},
      {"DownloadProgressPayload", written_keys<DownloadProgressPayload>},
      {"HistoryItem", written_keys<HistoryItem>},
      {"AppSettings", written_keys<AppSettings>},
      {"AppNotice", written_keys<AppNotice>},
      {"DeepLinkResult", written_keys<DeepLinkResult>},
      {"UpdateProgress", written_keys<UpdateProgress>},
      {"AppUpdateInfo", written_keys<AppUpdateInfo>},
      {"ToolStatus", written_keys<ToolStatus>},
      {"BinaryVersions", written_keys<BinaryVersions>},
      {"DiagnosticsReport", written_keys<DiagnosticsReport>},
      {"YtdlpUpdateCheck", written_keys<YtdlpUpdateCheck>},
      {"DownloadStats", written_keys<DownloadStats>},
      {"LogEntry", written_keys<LogEntry>},
      {"WatchedPlaylist", written_keys<WatchedPlaylist>},
      {"WatchNewPayload", written_keys<WatchNewPayload>},
      {"ScheduledDownload", written_keys<ScheduledDownload>},
      {"ToolJob", written_keys<ToolJob>},
      {"MediaInfo", written_keys<MediaInfo>},
  };
  return records;
}

json::Value examples() {
  auto text = fs::read_file(HALVEXA_FIXTURES_DIR "/records/records.json");
  EXPECT_TRUE(text) << "tests/fixtures/records/records.json is missing";
  if (!text) return json::Value::object();
  auto parsed = json::parse(*text, {json::Duplicates::Keep});
  EXPECT_TRUE(parsed && parsed->is_object()) << "records.json is not a JSON object";
  return parsed && parsed->is_object() ? std::move(parsed).value() : json::Value::object();
}

TEST(CrossingRecords, EachExampleHasExactlyTheKeysTheCoreWrites) {
  json::Value all = examples();
  for (const auto& [name, keys_written] : crossing_records()) {
    SCOPED_TRACE(name);
    const json::Value* example = all.find(name);
    ASSERT_NE(example, nullptr) << "records.json has no example of " << name;
    ASSERT_TRUE(example->is_object());
    EXPECT_EQ(keys_written(*example), keys_of(*example));
  }
}

// An example of a record outside the table would be held to nothing here.
TEST(CrossingRecords, EveryExampleIsOfARecordTheCoreWrites) {
  std::vector<std::string> held;
  for (const auto& [name, keys_written] : crossing_records()) held.push_back(name);
  std::vector<std::string> given = keys_of(examples());
  std::sort(given.begin(), given.end());
  EXPECT_EQ(given, held);
}

// The test is as strict as it claims: a key left out or added is seen.
TEST(CrossingRecords, AKeyLeftOutOrAddedIsSeen) {
  json::Value job = *examples().find("DownloadJob");
  const auto& keys_written = crossing_records().at("DownloadJob");
  json::Value without = job;
  auto& members = without.as_object();
  members.erase(std::find_if(members.begin(), members.end(),
                             [](const json::Member& m) { return m.key == "audioLanguage"; }));
  EXPECT_NE(keys_written(without), keys_of(without));
  json::Value with = job;
  with.set("errorKind", "unknown");
  EXPECT_NE(keys_written(with), keys_of(with));
}

}  // namespace
}  // namespace halvexa
