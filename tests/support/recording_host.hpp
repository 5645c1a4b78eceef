#pragma once
// A Host that records every event, for tests.

#include <mutex>
#include <string>
#include <vector>

#include "core/host.hpp"

namespace halvexa::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class RecordingHost {
 public:
  // The Host refers to this recorder, which must outlive it.
  Host host() {
    Host h;
    h.emit = [this](std::string_view name, std::string payload) {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), std::move(payload)});
    };
    return h;
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<RecordedEvent> events_;
};

}  // namespace halvexa::testing
