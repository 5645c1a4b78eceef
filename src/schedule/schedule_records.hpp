#pragma once
// The records of scheduled downloads and their JSON forms; the store that
// keeps them in schedules.json builds on these.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "records/video.hpp"

namespace halvexa {

// `Running` exists only in memory while a due schedule is handed to the queue.
enum class ScheduleStatus : uint8_t { Pending, Running, Completed, Cancelled };

// A download order with a start time.
struct ScheduledDownload {
  std::string id;        // version-4 UUID
  std::string startsAt;  // time text
  std::string format;
  std::string quality;
  std::vector<VideoItem> videos;
  ScheduleStatus status = ScheduleStatus::Pending;
  std::string createdAt;  // time text
  bool operator==(const ScheduledDownload&) const = default;
};

// The argument `payload` of create_schedule.
struct CreateScheduleRequest {
  std::string startsAt;
  std::string format;
  std::string quality;
  std::vector<VideoItem> videos;
  bool operator==(const CreateScheduleRequest&) const = default;
};

// Reads schedules.json: one array of schedules; one bad entry fails the list.
Result<std::vector<ScheduledDownload>> read_schedules(std::string_view text);
// The file form (pretty) and the command answers (compact).
std::string serialize_schedules_pretty(const std::vector<ScheduledDownload>& schedules);
std::string serialize_schedules(const std::vector<ScheduledDownload>& schedules);
std::string serialize_schedule(const ScheduledDownload& schedule);

Result<CreateScheduleRequest> visit_create_schedule_request(const json::Value& value);

}  // namespace halvexa

namespace halvexa::json {

template <>
struct EnumInfo<ScheduleStatus> {
  static constexpr std::string_view type_name = "ScheduleStatus";
  static constexpr std::array<std::string_view, 4> names = {"pending", "running", "completed",
                                                            "cancelled"};
};

template <>
struct RecordInfo<ScheduledDownload> {
  static constexpr std::string_view name = "ScheduledDownload";
  static constexpr auto fields = std::make_tuple(
      required("id", &ScheduledDownload::id), required("startsAt", &ScheduledDownload::startsAt),
      required("format", &ScheduledDownload::format),
      required("quality", &ScheduledDownload::quality),
      required("videos", &ScheduledDownload::videos),
      required("status", &ScheduledDownload::status),
      required("createdAt", &ScheduledDownload::createdAt));
};

template <>
struct RecordInfo<CreateScheduleRequest> {
  static constexpr std::string_view name = "CreateScheduleRequest";
  static constexpr auto fields =
      std::make_tuple(required("startsAt", &CreateScheduleRequest::startsAt),
                      required("format", &CreateScheduleRequest::format),
                      required("quality", &CreateScheduleRequest::quality),
                      required("videos", &CreateScheduleRequest::videos));
};

}  // namespace halvexa::json
