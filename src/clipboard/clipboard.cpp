#include "clipboard/clipboard.hpp"

#include <memory>

#include "core/json_record.hpp"
#include "downloader/queue/wake_signal.hpp"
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
  auto pause = [&] {
    if (sleep)
      sleep(kClipboardPollInterval, stop);
    else
      sleep_unless_stopped(kClipboardPollInterval, stop);
  };
  // Where the display tells of changes, the watcher reads only after one and
  // costs nothing at rest; elsewhere it looks on every interval. The signal
  // keeps one permit: a change told while the watcher reads is not lost, and
  // many changes before it looks again make one read.
  auto changes = std::make_shared<WakeSignal>();
  const bool told = context.host.watch_clipboard &&
                    context.host.watch_clipboard([changes] { changes->notify(); });
  ClipboardWatch watch;
  // Reads left to try on the interval when one gets nothing: the owner may
  // have been too slow to answer, as a poll would have found out next time.
  int retries = kClipboardRetries;
  pause();
  while (!stop.stop_requested()) {
    std::optional<std::string> text = read_clipboard_text(context);
    if (auto links = watch.observe(text))
      emit_event(context.host, kEventClipboardUrls, json::to_json(*links));
    if (!told || (!text && retries-- > 0)) {
      pause();
      continue;
    }
    if (!changes->wait(stop)) return;
    retries = kClipboardRetries;
  }
}

void start_clipboard_watcher(AppContext& context) {
  if (!context.tasks || !context.host.read_clipboard_text) return;
  const AppContext* ctx = &context;
  context.tasks->spawn("clipboard-watcher",
                       [ctx](std::stop_token stop) { clipboard_watcher(*ctx, stop); });
}

}  // namespace halvexa
