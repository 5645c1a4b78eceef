#pragma once
// The application log: the latest 500 lines in memory, each also sent to the
// page as log://message the moment it is written.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/host.hpp"
#include "records/events.hpp"

namespace halvexa {

struct AppContext;

inline constexpr std::size_t kLogCapacity = 500;

class AppLog {
 public:
  // Appends one entry, dropping the oldest beyond the capacity.
  void add(LogEntry entry);
  // Oldest first.
  std::vector<LogEntry> entries() const;

 private:
  mutable std::mutex mu_;
  std::deque<LogEntry> entries_;
};

// Stores the line in the context's log (when it has one) and sends it to
// the page. Never fails; any thread. Takes no lock while sending.
void append_log(const AppContext& context, std::string_view level, std::string_view message);
// The same for code that holds the two parts rather than the context.
void append_log(const Host& host, AppLog* log, std::string_view level, std::string_view message);

}  // namespace halvexa
