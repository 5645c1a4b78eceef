#pragma once
// The two global shortcuts: each downloads the link on the clipboard, one
// as video, one as sound. The host registers the key combinations; here
// are the accelerator texts ("CommandOrControl+Shift+D") read into the
// host's form, the registration rules and the action of one press.

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace halvexa {

struct AppContext;
struct AppSettings;

enum class ShortcutKind { Video, Audio };

// The host's description where a session offers no global shortcuts.
inline constexpr std::string_view kShortcutsUnavailable =
    "global shortcuts are not available on this display session";
inline constexpr std::string_view kShortcutsMustDiffer = "The two shortcuts must be different.";

// "CommandOrControl+Shift+D" to "<Control><Shift>D"; the error describes
// what is wrong with the text.
Result<std::string> accelerator_to_keystroke(std::string_view accelerator);

// What makes the settings' shortcuts unusable before anything is registered
// (two texts naming the same keys, a text that names no keys), as the
// user's error text; nothing when they are off.
std::optional<std::string> check_global_shortcuts(const AppSettings& settings);

// Checks the settings' shortcuts (a refused pair leaves the registered ones
// as they are), unregisters every shortcut, then registers the new ones. Two
// texts that name the same keys, in any spelling, are refused as equal.
// Of a held shortcut only the first press counts: its repeats until the
// keys are let go are not presses of the user. The user's error text when
// one cannot be used. Main thread.
std::optional<std::string> apply_global_shortcuts(const AppContext& context,
                                                  const AppSettings& settings);
// Fills the context's seam with apply_global_shortcuts over this context.
void install_global_shortcuts(AppContext& context);

// A key event of a registered shortcut: a press starts one hotkey_action
// as a task of the context; a release does nothing.
void shortcut_handler(const AppContext& context, ShortcutKind kind, bool pressed);

// Which of a shortcut's key reports are the user's presses. A held key is
// reported again and again (after the display's repeat delay, then many
// times a second) until it is let go: only its first press counts. A
// release that never arrives (the grab lost while the key was down) must
// not silence the shortcut for good, so a press after a quiet spell longer
// than any repeat delay counts again.
class HeldKey {
 public:
  static constexpr std::chrono::milliseconds kQuiet{1500};
  // True when this report is a press of the user's.
  bool report(bool pressed, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mu_;
  bool held_ = false;
  std::chrono::steady_clock::time_point last_{};
};
// Reads the clipboard, analyses its first supported link, queues what is
// available and says what happened in a notice.
void hotkey_action(const AppContext& context, ShortcutKind kind, std::stop_token stop = {});

}  // namespace halvexa
