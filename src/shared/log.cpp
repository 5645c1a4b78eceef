#include "shared/log.hpp"

#include "core/json.hpp"
#include "core/time_text.hpp"
#include "shared/context.hpp"

namespace halvexa {

void AppLog::add(LogEntry entry) {
  std::lock_guard lock(mu_);
  entries_.push_back(std::move(entry));
  while (entries_.size() > kLogCapacity) entries_.pop_front();
}

std::vector<LogEntry> AppLog::entries() const {
  std::lock_guard lock(mu_);
  return {entries_.begin(), entries_.end()};
}

void append_log(const AppContext& context, std::string_view level, std::string_view message) {
  append_log(context.host, context.log.get(), level, message);
}

void append_log(const Host& host, AppLog* log, std::string_view level, std::string_view message) {
  if (log) log->add(LogEntry{now_time_text(), std::string(level), std::string(message)});
  // The sent entry is made apart from the stored one, so the page sees the
  // line even when nothing could be stored.
  LogEntry sent{now_time_text(), std::string(level), std::string(message)};
  emit_event(host, kEventLogMessage, json::to_json(sent));
}

}  // namespace halvexa
