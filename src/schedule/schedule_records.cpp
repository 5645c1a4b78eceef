/*
 * Turns schedules to and from JSON by handing each call to the generic record reader and writer,
 * which follow the RecordInfo tables of the header. A past startsAt or an empty video list passes
 * here.
 */
#include "schedule/schedule_records.hpp"

namespace halvexa {

Result<std::vector<ScheduledDownload>> read_schedules(std::string_view text) {
  return json::from_text<std::vector<ScheduledDownload>>(text);
}

std::string serialize_schedules_pretty(const std::vector<ScheduledDownload>& schedules) {
  return json::to_json_pretty(schedules);
}

std::string serialize_schedules(const std::vector<ScheduledDownload>& schedules) {
  return json::to_json(schedules);
}

std::string serialize_schedule(const ScheduledDownload& schedule) {
  return json::to_json(schedule);
}

Result<CreateScheduleRequest> visit_create_schedule_request(const json::Value& value) {
  return json::from_value<CreateScheduleRequest>(value);
}

}  // namespace halvexa
