#pragma once
// The clipboard watcher: it reads the clipboard's text when the host tells
// of a change (or every 700 ms where the host cannot tell) and sends the
// supported links of each new text as clipboard://urls. The page decides
// what to do with them; nothing here starts a download.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace halvexa {

struct AppContext;

inline constexpr std::chrono::milliseconds kClipboardPollInterval{700};
// After a change is told, reads that get no text are tried again this many
// times, one interval apart.
inline constexpr int kClipboardRetries = 3;

// The watcher's memory of the last text seen. A failed read or an empty
// text leaves it as it was, so the same text copied again after an image
// is not announced twice.
class ClipboardWatch {
 public:
  // The links to announce for this read, if any.
  std::optional<std::vector<std::string>> observe(const std::optional<std::string>& text);

 private:
  std::string last_;
};

// The clipboard's text through the host; nothing when it has none.
std::optional<std::string> read_clipboard_text(const AppContext& context);

// Waits `interval` unless stopped; tests put in their own.
using WatchSleeper = std::function<void(std::chrono::milliseconds, std::stop_token)>;

// Runs until `stop`: wait one interval, then read and announce, and wait
// for the next change the host tells of, or one more interval.
void clipboard_watcher(const AppContext& context, std::stop_token stop,
                       const WatchSleeper& sleep = {});
// Starts the watcher as a task of the context.
void start_clipboard_watcher(AppContext& context);

}  // namespace halvexa
