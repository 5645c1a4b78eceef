#pragma once
// A Host that records every event, for tests.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/host.hpp"

namespace halvexa::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

// How the recording host answers the next file dialog.
struct DialogScript {
  enum class Kind { Pick, Cancel, Drop };
  Kind kind = Kind::Cancel;
  std::vector<PickedLocation> picked;

  static DialogScript pick(std::vector<std::string> paths) {
    DialogScript s{Kind::Pick, {}};
    for (auto& p : paths) s.picked.push_back({std::move(p), false});
    return s;
  }
  static DialogScript pick_uri(std::string uri) { return {Kind::Pick, {{std::move(uri), true}}}; }
  static DialogScript cancel() { return {Kind::Cancel, {}}; }
  // The callback is dropped without being called.
  static DialogScript drop() { return {Kind::Drop, {}}; }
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
    // Dialogs: each request is recorded and answered by the next script,
    // from the caller's thread; with no script left the dialog is cancelled.
    h.show_dialog = [this](DialogRequest request, DialogDone done) {
      DialogScript script = DialogScript::cancel();
      {
        std::lock_guard lock(mu_);
        dialogs_.push_back(std::move(request));
        if (!scripts_.empty()) {
          script = std::move(scripts_.front());
          scripts_.pop_front();
        }
      }
      if (script.kind == DialogScript::Kind::Pick)
        done(std::move(script.picked));
      else if (script.kind == DialogScript::Kind::Cancel)
        done(std::nullopt);
    };
    return h;
  }
  void script_dialog(DialogScript script) {
    std::lock_guard lock(mu_);
    scripts_.push_back(std::move(script));
  }
  std::vector<DialogRequest> dialogs() const {
    std::lock_guard lock(mu_);
    return dialogs_;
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
  std::deque<DialogScript> scripts_;
  std::vector<DialogRequest> dialogs_;
};

}  // namespace halvexa::testing
