#include "clipboard/clipboard.hpp"

#include <condition_variable>
#include <mutex>

#include "core/json_record.hpp"
#include "records/events.hpp"
#include "shared/context.hpp"
#include "sites/url_rules.hpp"

namespace halvexa {

std::optional<std::vector<std::string>> ClipboardWatch::observe(
    const std::optional<std::string>& text) {
  if (!text || text->empty() || *text == last_) return std::nullopt;
  last_ = *text;
  std::vector<std::string> links = extract_urls_from_text(last_);
  if (links.empty()) return std::nullopt;
  return links;
}

std::optional<std::string> read_clipboard_text(const AppContext& context) {
  if (!context.host.read_clipboard_text) return std::nullopt;
  return context.host.read_clipboard_text();
}

void clipboard_watcher(const AppContext& context, std::stop_token stop, const WatchSleeper& sleep) {
  ClipboardWatch watch;
  while (!stop.stop_requested()) {
    if (sleep) {
      sleep(kClipboardPollInterval, stop);
    } else {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait_for(lock, stop, kClipboardPollInterval, [] { return false; });
    }
    if (stop.stop_requested()) return;
    if (auto links = watch.observe(read_clipboard_text(context)))
      emit_event(context.host, kEventClipboardUrls, json::to_json(*links));
  }
}

void start_clipboard_watcher(AppContext& context) {
  if (!context.tasks || !context.host.read_clipboard_text) return;
  const AppContext* ctx = &context;
  context.tasks->spawn("clipboard-watcher",
                       [ctx](std::stop_token stop) { clipboard_watcher(*ctx, stop); });
}

}  // namespace halvexa
