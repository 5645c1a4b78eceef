#pragma once
// Links of the program's own scheme (halvexa://add?url=...), handed over by
// a browser through a second launch or given at start. Each link is checked
// strictly, repeats within 1.5 s are dropped, and each outcome is logged,
// kept until the page acknowledges it and sent as deeplink://result. The
// page only puts an accepted link into its paste box: nothing here starts a
// download.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/events.hpp"

namespace halvexa {

struct AppContext;

inline constexpr std::size_t kDeepLinkMaxBytes = 8192;
inline constexpr std::size_t kDeepLinkTargetMaxChars = 2048;
inline constexpr std::size_t kRecentLinksMax = 32;
inline constexpr std::size_t kPendingResultsMax = 20;
inline constexpr std::chrono::milliseconds kDeepLinkRepeatWindow{1500};
// A flood of links must not keep pulling the window to the front.
inline constexpr std::chrono::milliseconds kDeepLinkRaiseInterval{500};

class DeepLinkState {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `now` is the steady clock when empty; tests put in their own.
  explicit DeepLinkState(Clock now = {});

  std::chrono::steady_clock::time_point now() const;

  // Records the key, unless it was seen less than 1.5 s ago (the entry
  // keeps its first time). False for such a repeat.
  bool admit_link(const std::string& key);
  // Takes the next id and keeps the result among the latest 20.
  DeepLinkResult push_result(bool accepted, std::optional<std::string> url,
                             std::optional<DeepLinkRejectReason> reason);
  std::vector<DeepLinkResult> pending() const;  // oldest first
  void ack(const std::vector<uint64_t>& ids);
  // True at most once per kDeepLinkRaiseInterval.
  bool take_raise_turn();

 private:
  Clock clock_;
  std::mutex recent_mu_;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> recent_links_;
  mutable std::mutex pending_mu_;
  std::deque<DeepLinkResult> pending_results_;
  std::atomic<uint64_t> next_result_id_{1};
  std::mutex raise_mu_;
  std::optional<std::chrono::steady_clock::time_point> last_raise_;
};

// The accepted target, or why the link was refused.
using DeepLinkOutcome = std::variant<std::string, DeepLinkRejectReason>;

// The checks of the carried link: http(s), no credentials, a supported and
// not refused site; YouTube links in their canonical form.
DeepLinkOutcome validate_link_target(std::string_view target);
// The checks of the whole halvexa: link, then of its `url` value.
DeepLinkOutcome deep_link_outcome(std::string_view link);
// "ok:{target}" or "err:{reason}:{link as received}".
std::string deep_link_repeat_key(const DeepLinkOutcome& outcome, std::string_view link);

// Contains "halvexa:" ignoring ASCII case.
bool is_deep_link_arg(std::string_view arg);

// Shows the main window (at most once per interval while a state exists),
// then handles each link in order. Any thread.
void handle_deep_links(const AppContext& context, const std::vector<std::string>& links);
// Hands the link arguments of `args`, unchanged and in order, to
// handle_deep_links, when there is one.
void collect_deep_link_args(const AppContext& context, const std::vector<std::string>& args);
// A second launch's full argument list (program first). Its links take one
// path only, so a refused link gives one result.
void on_second_instance(const AppContext& context, const std::vector<std::string>& args);

// Fills `context.deep_links` and handles the links the program was started
// with (the host's `startup_links`).
void setup_deep_links(AppContext& context);

}  // namespace halvexa
