/*
 * Turns links of the program's own scheme, given at start or by a second launch, into results for
 * the page. The entry points lead to handle_deep_links, which judges a link with
 * deep_link_outcome, lets DeepLinkState drop a recent repeat, then logs, stores and emits the
 * result. The judging functions keep no state. DeepLinkState guards the repeat list, the pending
 * results and the last raise time with a mutex each, and no method holds two of them.
 * setup_deep_links has to come first, because without a state the links are dropped.
 */
#include "app/deep_links.hpp"

#include <algorithm>
#include <memory>

#include "config/app_config.hpp"
#include "core/json_record.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "shared/context.hpp"
#include "shared/log.hpp"
#include "sites/url_rules.hpp"

namespace halvexa {

DeepLinkState::DeepLinkState(Clock now) : clock_(std::move(now)) {}

std::chrono::steady_clock::time_point DeepLinkState::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// Expired entries go first, so the scan sees live ones only. With the 1500 ms window, a key
// admitted at 0 is refused at 1499 and admitted again at 1500.
bool DeepLinkState::admit_link(const std::string& key) {
  const auto at = now();
  std::lock_guard lock(recent_mu_);
  std::erase_if(recent_links_,
                [&](const auto& entry) { return at - entry.second >= kDeepLinkRepeatWindow; });
  for (const auto& entry : recent_links_)
    if (entry.first == key) return false;
  recent_links_.emplace_back(key, at);
  // One call adds one entry, so one pop restores the limit. A key pushed out here can be admitted
  // again before its window ends.
  if (recent_links_.size() > kRecentLinksMax) recent_links_.pop_front();
  return true;
}

DeepLinkResult DeepLinkState::push_result(bool accepted, std::optional<std::string> url,
                                          std::optional<DeepLinkRejectReason> reason) {
  // The id is taken outside the lock, so two threads may queue their results in another order than
  // that of their ids.
  DeepLinkResult result{next_result_id_.fetch_add(1), accepted, std::move(url), reason};
  std::lock_guard lock(pending_mu_);
  pending_results_.push_back(result);
  while (pending_results_.size() > kPendingResultsMax) pending_results_.pop_front();
  return result;
}

std::vector<DeepLinkResult> DeepLinkState::pending() const {
  std::lock_guard lock(pending_mu_);
  return {pending_results_.begin(), pending_results_.end()};
}

void DeepLinkState::ack(const std::vector<uint64_t>& ids) {
  std::lock_guard lock(pending_mu_);
  std::erase_if(pending_results_, [&](const DeepLinkResult& r) {
    return std::find(ids.begin(), ids.end(), r.id) != ids.end();
  });
}

// A refused call leaves last_raise_ alone, so a steady flood still gets its turns: calls at 0, 300
// and 600 ms give true, false, true.
bool DeepLinkState::take_raise_turn() {
  const auto at = now();
  std::lock_guard lock(raise_mu_);
  if (last_raise_ && at - *last_raise_ < kDeepLinkRaiseInterval) return false;
  last_raise_ = at;
  return true;
}

namespace {

bool is_control(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// A control or white-space character anywhere.
bool has_control_or_space(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    // decode_utf8 moves pos forward; the loop has no step of its own.
    char32_t cp = text::decode_utf8(s, pos);
    if (is_control(cp) || text::is_unicode_space(cp)) return true;
  }
  return false;
}

// The action is the host, or the first non-empty path segment without one.
bool names_add_action(const url::Url& link) {
  if (link.host && !link.host->empty()) return text::iequals_ascii(*link.host, "add");
  if (link.has_opaque_path) return false;
  for (const auto& segment : link.path)
    if (!segment.empty()) return text::iequals_ascii(segment, "add");
  return false;
}

void raise_main_window(const AppContext& context) {
  if (!context.host.show_main_window) return;
  if (context.deep_links && !context.deep_links->take_raise_turn()) return;
  context.host.show_main_window();
}

std::string site_name_for_log(std::string_view target) {
  auto site = detect_site(target);
  return site ? std::string(site_display_name(*site)) : std::string("link");
}

}  // namespace

DeepLinkOutcome validate_link_target(std::string_view raw) {
  std::string_view target = text::trim(raw);
  if (target.empty()) return DeepLinkRejectReason::MissingUrl;
  if (text::utf8_length(target) > kDeepLinkTargetMaxChars) return DeepLinkRejectReason::TooLong;
  if (has_control_or_space(target)) return DeepLinkRejectReason::Malformed;
  // Web URL parsers read a backslash in an http address as a slash, so the host could differ
  // between readers; such text is refused before parsing.
  if (target.find('\\') != std::string_view::npos) return DeepLinkRejectReason::Malformed;
  auto parsed = url::parse(target);
  if (!parsed) return DeepLinkRejectReason::Malformed;
  const std::string href = parsed->href();
  if (parsed->scheme != "http" && parsed->scheme != "https") return DeepLinkRejectReason::NotHttp;
  if (parsed->has_credentials()) return DeepLinkRejectReason::Malformed;
  if (!parsed->host || parsed->host->empty()) return DeepLinkRejectReason::Malformed;
  if (is_blocked_host(href)) return DeepLinkRejectReason::Blocked;
  if (!is_supported_url(href)) return DeepLinkRejectReason::Unsupported;
  std::string accepted = detect_site(href) == Site::YouTube ? normalize_youtube_url(href) : href;
  // Serialising and normalising can change the text, and percent-encoding makes it longer, so the
  // limits are applied again to the exact string the page gets.
  if (text::utf8_length(accepted) > kDeepLinkTargetMaxChars || has_control_or_space(accepted) ||
      !is_supported_url(accepted))
    return DeepLinkRejectReason::Unsupported;
  return accepted;
}

DeepLinkOutcome deep_link_outcome(std::string_view raw) {
  std::string_view link = text::trim(raw);
  if (link.empty() || link.find('|') != std::string_view::npos ||
      link.find('\0') != std::string_view::npos)
    return DeepLinkRejectReason::Malformed;
  // This limit counts the bytes of the encoded link, the later ones decoded characters. 2048 ASCII
  // characters written as %XX take 6144 bytes and still fit.
  if (link.size() > kDeepLinkMaxBytes) return DeepLinkRejectReason::TooLong;
  auto parsed = url::parse(link);
  if (!parsed) return DeepLinkRejectReason::Malformed;
  if (!text::iequals_ascii(parsed->scheme, config::kDeepLinkScheme))
    return DeepLinkRejectReason::Malformed;
  if (!names_add_action(*parsed)) return DeepLinkRejectReason::Malformed;
  std::optional<std::string> value;
  // The first url parameter wins, in either case: URL=a&url=b gives a. Form decoding turns "+"
  // into a space, so a plus in the target must arrive as %2B.
  for (auto& [name, v] : url::parse_form_urlencoded(parsed->query.value_or(""))) {
    if (text::iequals_ascii(name, "url")) {
      value = std::move(v);
      break;
    }
  }
  if (!value) return DeepLinkRejectReason::MissingUrl;
  if (text::utf8_length(*value) > kDeepLinkTargetMaxChars) return DeepLinkRejectReason::TooLong;
  return validate_link_target(*value);
}

std::string deep_link_repeat_key(const DeepLinkOutcome& outcome, std::string_view link) {
  // An accepted link is keyed by its target, so two spellings that end in the same address are
  // repeats of each other. A refused one has no target and falls back on its raw text.
  if (const auto* target = std::get_if<std::string>(&outcome)) return "ok:" + *target;
  auto reason = std::get<DeepLinkRejectReason>(outcome);
  return "err:" + std::string(deep_link_reject_reason_log_name(reason)) + ":" + std::string(link);
}

bool is_deep_link_arg(std::string_view arg) {
  static const std::string scheme = std::string(config::kDeepLinkScheme) + ":";
  return text::icontains_ascii(arg, scheme);
}

void handle_deep_links(const AppContext& context, const std::vector<std::string>& links) {
  raise_main_window(context);
  const std::shared_ptr<DeepLinkState> state = context.deep_links;
  if (!state) return;
  for (const auto& link : links) {
    DeepLinkOutcome outcome = deep_link_outcome(link);
    // The key needs the outcome, so judging comes first. A repeat leaves no log line, result or
    // event.
    if (!state->admit_link(deep_link_repeat_key(outcome, link))) continue;
    DeepLinkResult result;
    if (const auto* target = std::get_if<std::string>(&outcome)) {
      append_log(context, "info",
                 "Deep link added to the paste box (" + site_name_for_log(*target) + ")");
      result = state->push_result(true, *target, std::nullopt);
    } else {
      auto reason = std::get<DeepLinkRejectReason>(outcome);
      append_log(
          context, "warn",
          "Deep link rejected (" + std::string(deep_link_reject_reason_log_name(reason)) + ")");
      result = state->push_result(false, std::nullopt, reason);
    }
    // The result is already stored when the event goes out, so a page that was not listening yet
    // can still find it through pending().
    emit_event(context.host, kEventDeepLinkResult, json::to_json(result));
  }
}

void collect_deep_link_args(const AppContext& context, const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& arg : args)
    if (is_deep_link_arg(arg)) links.push_back(arg);
  if (!links.empty()) handle_deep_links(context, links);
}

// Raises the window even when the second launch carries no link. When it does carry one,
// handle_deep_links asks again and the raise interval normally swallows that second request.
void on_second_instance(const AppContext& context, const std::vector<std::string>& args) {
  raise_main_window(context);
  collect_deep_link_args(context, args);
}

void setup_deep_links(AppContext& context) {
  if (!context.deep_links) context.deep_links = std::make_shared<DeepLinkState>();
  if (!context.host.startup_links) return;
  std::vector<std::string> links = context.host.startup_links();
  if (!links.empty()) handle_deep_links(context, links);
}

}  // namespace halvexa
