#pragma once
// The events queued for the page between two turns of the main loop. They
// go out in one script call, in the order they were sent, except that a
// download://progress event replaces an earlier progress event of the same
// job still waiting (the latest wins), unless a status event of that job
// came between them. Every other event is kept as sent.
//
// Not locked: the bridge holds its own lock around it.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvexa {

struct QueuedEvent {
  std::string event;
  std::string payload;
  bool operator==(const QueuedEvent&) const = default;
};

class EventBatch {
 public:
  // True when the batch was empty, so the caller schedules a delivery.
  bool push(std::string_view event, std::string payload);
  // Everything queued, in order; the batch is empty afterwards.
  std::vector<QueuedEvent> take();
  bool empty() const { return events_.empty(); }
  void clear();

 private:
  std::vector<QueuedEvent> events_;
  // Job id -> the index of its progress event that a later one may replace.
  std::unordered_map<std::string, std::size_t> progress_at_;
};

// The job id at the start of a payload written by the core's own records
// ({"taskId":"...",...}); empty when the payload does not start so.
std::string_view leading_task_id(std::string_view payload);

}  // namespace halvexa
