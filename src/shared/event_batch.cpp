/*
 * Merges download progress while it waits, so a burst of updates for one job takes up one slot. A
 * merge overwrites the payload in place, which keeps the slot's position. The indexes in
 * progress_at_ stay valid because events_ only grows until take() or clear() empties both
 * containers together.
 */
#include "shared/event_batch.hpp"

#include <utility>

#include "records/events.hpp"

namespace halvexa {

std::string_view leading_task_id(std::string_view payload) {
  constexpr std::string_view kStart = "{\"taskId\":\"";
  if (!payload.starts_with(kStart)) return {};
  auto rest = payload.substr(kStart.size());
  auto end = rest.find_first_of("\"\\");
  // An escape would need decoding; such ids are never merged.
  if (end == std::string_view::npos || rest[end] != '"') return {};
  return rest.substr(0, end);
}

bool EventBatch::push(std::string_view event, std::string payload) {
  bool was_empty = events_.empty();
  if (event == kEventDownloadProgress) {
    auto id = leading_task_id(payload);
    if (!id.empty()) {
      // With job "a" waiting at index 0 and another event at 1, a second progress event for "a"
      // rewrites slot 0, and the size stays 2.
      auto [it, fresh] = progress_at_.try_emplace(std::string(id), events_.size());
      if (!fresh) {
        events_[it->second].payload = std::move(payload);
        return was_empty;
      }
    }
  } else if (event == kEventDownloadStatus) {
    // Progress sent after a status change must not move before it.
    auto id = leading_task_id(payload);
    if (!id.empty()) progress_at_.erase(std::string(id));
  }
  events_.push_back({std::string(event), std::move(payload)});
  return was_empty;
}

std::vector<QueuedEvent> EventBatch::take() {
  progress_at_.clear();
  return std::exchange(events_, {});
}

void EventBatch::clear() {
  events_.clear();
  progress_at_.clear();
}

}  // namespace halvexa
