/*
 * Turns the two shortcut texts of the settings into the host's key notation, registers them and
 * starts a download on a press. Applying settings checks both texts, drops the old registrations
 * and hands the host one callback per shortcut. That callback filters key repeats through its own
 * HeldKey, then a background task reads the clipboard, analyses the first link and fills the
 * download queue. Callbacks and tasks keep only a pointer to the AppContext, so the context must
 * outlive them and stay at its address.
 */
#include "hotkeys/hotkeys.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "config/app_config.hpp"
#include "core/json_record.hpp"
#include "core/text.hpp"
#include "downloader/metadata/analyze.hpp"
#include "downloader/queue/queue.hpp"
#include "notify/notify.hpp"
#include "records/events.hpp"
#include "shared/context.hpp"
#include "sites/url_rules.hpp"
#include "stores/settings.hpp"

namespace halvexa {

namespace {

// One bit each, so order and repetition vanish: "Shift+Ctrl" and "Ctrl+Shift+Ctrl" both give 4 | 1
// = 5.
enum Modifier : unsigned { kControl = 1, kAlt = 2, kShift = 4, kSuper = 8 };

// An empty result is no error here: it tells accelerator_to_keystroke to try the part as a key
// instead. Note that "cmd" alone means Super, while "cmdorctrl" means Control.
std::optional<unsigned> modifier_of(std::string_view name) {
  struct Entry {
    std::string_view name;
    unsigned bit;
  };
  static constexpr std::array<Entry, 11> table = {{{"commandorcontrol", kControl},
                                                   {"cmdorctrl", kControl},
                                                   {"control", kControl},
                                                   {"ctrl", kControl},
                                                   {"alt", kAlt},
                                                   {"option", kAlt},
                                                   {"shift", kShift},
                                                   {"super", kSuper},
                                                   {"meta", kSuper},
                                                   {"command", kSuper},
                                                   {"cmd", kSuper}}};
  for (const auto& e : table)
    if (text::iequals_ascii(name, e.name)) return e.bit;
  return std::nullopt;
}

// The X key name of one key of an accelerator text.
std::optional<std::string> key_of(std::string_view name) {
  if (name.size() == 1) {
    char c = name[0];
    // Letters are brought to upper case so that "Ctrl+d" and "Ctrl+D" give the same keystroke
    // text, which check_global_shortcuts compares.
    if (text::is_ascii_alpha(c)) return std::string(1, text::ascii_upper(c));
    if (text::is_ascii_digit(c)) return std::string(1, c);
    static constexpr std::array<std::pair<char, std::string_view>, 11> punctuation = {{
        {',', "comma"},
        {'.', "period"},
        {'-', "minus"},
        {'=', "equal"},
        {';', "semicolon"},
        {'\'', "apostrophe"},
        {'/', "slash"},
        {'\\', "backslash"},
        {'[', "bracketleft"},
        {']', "bracketright"},
        {'`', "grave"},
    }};
    for (const auto& [ch, key] : punctuation)
      if (c == ch) return std::string(key);
    return std::nullopt;
  }
  // Reading name[0] needs a non-empty name, which the caller ensures by refusing empty parts. A
  // lone "F" was already taken as a letter above, so name[1] exists here as well.
  if ((name[0] == 'F' || name[0] == 'f') && name.size() <= 3) {
    auto n = text::parse_u64(name.substr(1));
    // Accepts F1 to F24. The test of the first digit refuses padded forms such as "F05", which
    // would otherwise pass as 5.
    if (n && *n >= 1 && *n <= 24 && text::is_ascii_digit(name[1]) && name[1] != '0')
      return "F" + std::to_string(*n);
    return std::nullopt;
  }
  // Keypad digits: "Num7" becomes "KP_7". The keypad operators have longer names and are found in
  // the table below.
  if (name.size() == 4 && text::istarts_with_ascii(name, "num") && text::is_ascii_digit(name[3]))
    return "KP_" + std::string(1, name[3]);
  // "plus" is spelled out because a "+" separates the parts and cannot stand for itself. The array
  // size has to grow with each new entry.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> named = {{
      {"space", "space"},
      {"tab", "Tab"},
      {"enter", "Return"},
      {"return", "Return"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"insert", "Insert"},
      {"ins", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
      {"plus", "plus"},
      {"printscreen", "Print"},
      {"numadd", "KP_Add"},
      {"numsub", "KP_Subtract"},
      {"nummult", "KP_Multiply"},
      {"numdiv", "KP_Divide"},
      {"numdec", "KP_Decimal"},
  }};
  for (const auto& [n, key] : named)
    if (text::iequals_ascii(name, n)) return std::string(key);
  return std::nullopt;
}

std::string shortcut_error(std::string_view shortcut, std::string_view error) {
  return "Could not use the shortcut " + std::string(shortcut) +
         " (another app may own it): " + std::string(error);
}

struct KindInfo {
  std::string_view format;
  std::string_view label;
};

KindInfo kind_info(ShortcutKind kind) {
  return kind == ShortcutKind::Video ? KindInfo{"mp4", "video"} : KindInfo{"mp3", "audio"};
}

void notice(const AppContext& context, std::string_view body) {
  notify(context, config::kProductName, body);
}

}  // namespace

// Reads the parts from left to right: any modifiers first, then exactly one key. "shift+ctrl+d"
// collects 4 | 1 = 5 and the key "D", and comes out as "<Control><Shift>D".
Result<std::string> accelerator_to_keystroke(std::string_view accelerator) {
  std::string_view text = text::trim(accelerator);
  if (text.empty()) return AppError::message("the shortcut is empty");
  unsigned modifiers = 0;
  std::optional<std::string> key;
  std::string key_name;
  for (std::string_view part : text::split(text, '+')) {
    part = text::trim(part);
    if (part.empty()) return AppError::message("a part of the shortcut is empty");
    if (auto bit = modifier_of(part)) {
      // Modifiers must precede the key, so "D+Ctrl" is refused, while a repeated modifier merely
      // sets its bit again.
      if (key)
        return AppError::message("the modifier " + std::string(part) + " comes after the key");
      modifiers |= *bit;
      continue;
    }
    auto found = key_of(part);
    if (!found) return AppError::message("unknown key " + std::string(part));
    if (key)
      return AppError::message("more than one key (" + key_name + " and " + std::string(part) +
                               ")");
    key = std::move(found);
    // Kept as the user typed it, for the message about a second key; the translated name could
    // differ, as "Return" does for "enter".
    key_name = std::string(part);
  }
  if (!key) return AppError::message("the shortcut has no key, only modifiers");
  std::string out;
  // The fixed order gives equal combinations equal texts whatever order they were typed in. The
  // comparison in check_global_shortcuts depends on it.
  if (modifiers & kControl) out += "<Control>";
  if (modifiers & kAlt) out += "<Alt>";
  if (modifiers & kShift) out += "<Shift>";
  if (modifiers & kSuper) out += "<Super>";
  return out + *key;
}

std::optional<std::string> check_global_shortcuts(const AppSettings& settings) {
  if (!settings.globalShortcutsEnabled) return std::nullopt;
  const std::string video(text::trim(settings.shortcutDownloadVideo));
  const std::string audio(text::trim(settings.shortcutDownloadAudio));
  // Comparing the raw texts first also catches two equal texts that name no valid key. Two empty
  // texts are no clash, since an empty one means that the shortcut is not set.
  if (!video.empty() && text::iequals_ascii(video, audio)) return std::string(kShortcutsMustDiffer);
  // Two spellings of the same keys ("Shift+Ctrl+D", "CommandOrControl+
  // Shift+D") are the same shortcut: bound twice, one press would start
  // both a video and a sound download.
  if (!video.empty() && !audio.empty()) {
    // A text that cannot be read is passed over here; the loop below reports it, the video
    // shortcut before the audio one.
    auto video_keys = accelerator_to_keystroke(video);
    auto audio_keys = accelerator_to_keystroke(audio);
    if (video_keys && audio_keys && *video_keys == *audio_keys)
      return std::string(kShortcutsMustDiffer);
  }
  for (const std::string* shortcut : {&video, &audio}) {
    if (shortcut->empty()) continue;
    auto keystroke = accelerator_to_keystroke(*shortcut);
    if (!keystroke) return shortcut_error(*shortcut, keystroke.error().detail);
  }
  return std::nullopt;
}

std::optional<std::string> apply_global_shortcuts(const AppContext& context,
                                                  const AppSettings& settings) {
  // A pair refused before registering keeps the shortcuts that work now.
  if (auto refused = check_global_shortcuts(settings)) return refused;
  // Comes before the test of the switch, because turning shortcuts off must also remove those
  // registered earlier.
  if (context.host.unregister_shortcuts) context.host.unregister_shortcuts();
  if (!settings.globalShortcutsEnabled) return std::nullopt;
  const std::string video(text::trim(settings.shortcutDownloadVideo));
  const std::string audio(text::trim(settings.shortcutDownloadAudio));

  const AppContext* ctx = &context;
  for (auto [shortcut, kind] :
       {std::pair{&video, ShortcutKind::Video}, std::pair{&audio, ShortcutKind::Audio}}) {
    if (shortcut->empty()) continue;
    auto keystroke = accelerator_to_keystroke(*shortcut);
    if (!keystroke) return shortcut_error(*shortcut, keystroke.error().detail);
    if (!context.host.register_shortcut) return shortcut_error(*shortcut, kShortcutsUnavailable);
    // A held key presses again and again until it is let go; only its
    // first press is the user's, or one long press would start dozens of
    // analyses.
    auto held = std::make_shared<HeldKey>();
    auto error = context.host.register_shortcut(*keystroke, [ctx, kind = kind, held](bool pressed) {
      // Releases must be reported too, since they end the held state. The handler gets a literal
      // true because report answers true for presses only.
      if (held->report(pressed, std::chrono::steady_clock::now()))
        shortcut_handler(*ctx, kind, true);
    });
    if (error) return shortcut_error(*shortcut, *error);
  }
  return std::nullopt;
}

void install_global_shortcuts(AppContext& context) {
  const AppContext* ctx = &context;
  context.seams.apply_global_shortcuts = [ctx](const AppSettings& settings) {
    return apply_global_shortcuts(*ctx, settings);
  };
}

// With a press at 0 ms and repeats at 500 and 530 ms, only the first answers true. If the release
// is lost, a press at 2100 ms counts again, being 1570 ms after the last report.
bool HeldKey::report(bool pressed, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!pressed) {
    held_ = false;
    return false;
  }
  const bool repeat = held_ && now - last_ < kQuiet;
  held_ = true;
  // Updated on repeats as well, so the quiet time runs from the latest report. Measured from the
  // first press, a key held longer than kQuiet would count twice.
  last_ = now;
  return !repeat;
}

void shortcut_handler(const AppContext& context, ShortcutKind kind, bool pressed) {
  if (!pressed || !context.tasks) return;
  const AppContext* ctx = &context;
  // The analysis runs in a task, so the host's key callback does not have to wait for it.
  context.tasks->spawn("hotkey",
                       [ctx, kind](std::stop_token stop) { hotkey_action(*ctx, kind, stop); });
}

void hotkey_action(const AppContext& context, ShortcutKind kind, std::stop_token stop) {
  std::string clip;
  // A host without a clipboard reader and a clipboard without text both end as an empty string,
  // and so in the notice about copying a link.
  if (context.host.read_clipboard_text) clip = context.host.read_clipboard_text().value_or("");
  std::vector<std::string> links = extract_urls_from_text(clip);
  if (links.empty()) {
    notice(context, "Copy a video link first, then press the shortcut.");
    return;
  }
  const std::string link = links.front();
  // Loaded anew on each press, so a changed quality or an accepted notice takes effect without
  // registering the shortcuts again.
  const AppSettings settings = load_settings(context.env);
  if (detect_site(link) != Site::YouTube && !settings.rightsNoticeAccepted) {
    notice(context, "Open Halvexa once and accept the notice about other sites first.");
    return;
  }
  auto analysis = analyze_inputs(context, {link}, {}, stop);
  if (!analysis) {
    notice(context, app_error_message(analysis.error()));
    return;
  }
  std::vector<VideoItem> available;
  // Moves the usable videos out of the analysis; its warnings stay intact and explain an empty
  // result below.
  for (auto& video : analysis->videos)
    if (video.available) available.push_back(std::move(video));
  if (available.empty()) {
    notice(context, analysis->warnings.empty() ? std::string("No video found at that link.")
                                               : analysis->warnings.front());
    return;
  }
  // Title and count are taken now because the list is moved into the request a few lines on,
  // before the notice needs them.
  const std::string title = available.front().title;
  const size_t count = available.size();
  const KindInfo info = kind_info(kind);
  StartDownloadsRequest request;
  request.videos = std::move(available);
  request.format = std::string(info.format);
  // The quality setting applies to video only; audio asks for "best".
  request.quality = kind == ShortcutKind::Video ? settings.defaultQuality : std::string("best");
  if (!context.queue) return;
  const std::vector<DownloadJob> jobs = context.queue->enqueue_videos(request);
  // The event carries the number of jobs the queue returned, whereas the notice counts the videos
  // handed to it.
  emit_event(context.host, kEventDownloadsQueued, std::to_string(jobs.size()));
  if (count == 1)
    notice(context, "Downloading as " + std::string(info.label) + ": " + title);
  else
    notice(context,
           "Downloading " + std::to_string(count) + " items as " + std::string(info.label) + ".");
}

}  // namespace halvexa
