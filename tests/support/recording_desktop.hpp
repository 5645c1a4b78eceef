/*
 * The callbacks that fill() installs in a Host write into this recorder, and the test reads the
 * results or plays the user through the public methods. Simple window and tray calls become
 * strings in one ordered list, while handlers for closing, shortcuts and clipboard changes are
 * stored until the test triggers them. One mutex guards all of this state, so the Host may be used
 * from other threads. Stored handlers are copied under the lock and run after it is released.
 */
#pragma once
// The desktop part of a Host for tests: window and tray calls are recorded,
// the clipboard holds what the test puts there, shortcuts are kept so the
// test can press them.

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/host.hpp"

namespace halvexa::testing {

class RecordingDesktop {
 public:
  // Fills the desktop callbacks of `h`; this recorder must outlive it.
  void fill(Host& h) {
    // The callbacks capture this recorder by pointer, so a copy of the Host reports to the same
    // recorder.
    h.show_main_window = [this] { record("show"); };
    h.hide_main_window = [this] { record("hide"); };
    h.minimize_main_window = [this] { record("minimize"); };
    // The handler is kept even when the answer is false, so close_window() can still reach it.
    h.set_close_handler = [this](std::function<void()> on_close) {
      std::lock_guard lock(mu_);
      close_handler_ = std::move(on_close);
      return has_window_;
    };
    h.create_tray = [this](TraySpec spec) -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      // Attempts are counted before the error check: one refused and one successful build give
      // trays_built() == 2. A refused build leaves the earlier tray_ in place.
      ++trays_built_;
      if (tray_error_) return tray_error_;
      tray_ = std::move(spec);
      return std::nullopt;
    };
    // Hiding is just recorded; tray() keeps returning the last spec.
    h.hide_tray_icon = [this] { record("hide-tray"); };
    h.tray_host_available = [this] {
      std::lock_guard lock(mu_);
      return tray_host_;
    };
    h.set_tray_tooltip = [this](std::string_view text) { record("tooltip:" + std::string(text)); };
    // The code becomes part of the text, so exit code 3 is found with count("exit:3").
    h.exit_app = [this](int code) { record("exit:" + std::to_string(code)); };
    h.register_shortcut = [this](std::string_view keystroke,
                                 std::function<void(bool)> on_key) -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      std::string k(keystroke);
      // A refused keystroke is not stored, so pressing it later returns false.
      if (refused_.count(k)) return std::string("the keys are taken");
      // Registering the same keys again replaces the handler, but order_ then lists them twice.
      shortcuts_[k] = std::move(on_key);
      order_.push_back(k);
      return std::nullopt;
    };
    h.unregister_shortcuts = [this] {
      // The refused keystrokes survive this, so they are turned down again at the next
      // registration.
      std::lock_guard lock(mu_);
      shortcuts_.clear();
      order_.clear();
      ++unregisters_;
    };
    h.read_clipboard_text = [this]() -> std::optional<std::string> {
      std::lock_guard lock(mu_);
      ++clipboard_reads_;
      // A scripted nullopt is a real answer and uses up its turn. With the script {"a", nullopt}
      // the third read is the first to return clipboard_.
      if (clipboard_script_.empty()) return clipboard_;
      auto next = clipboard_script_.front();
      clipboard_script_.erase(clipboard_script_.begin());
      return next;
    };
    h.watch_clipboard = [this](std::function<void()> on_change) {
      std::lock_guard lock(mu_);
      // The switch is looked at once, when the watch is requested, so tell_clipboard_changes() has
      // to come before that. After a refusal no listener is kept.
      if (!tells_clipboard_changes_) return false;
      clipboard_listener_ = std::move(on_change);
      return true;
    };
    h.startup_links = [this] {
      std::lock_guard lock(mu_);
      return startup_links_;
    };
  }

  // Where the desktop tells of clipboard changes, each new text is told.
  void set_clipboard(std::optional<std::string> text) {
    // The listener is called with mu_ free because it may read the clipboard at once, which locks
    // mu_ again; std::mutex is not recursive. It is told of every call, also for an equal text or
    // nullopt.
    std::function<void()> listener;
    {
      std::lock_guard lock(mu_);
      clipboard_ = std::move(text);
      listener = clipboard_listener_;
    }
    if (listener) listener();
  }
  // Makes the desktop tell its clipboard's changes (it does not by default).
  void tell_clipboard_changes() {
    std::lock_guard lock(mu_);
    tells_clipboard_changes_ = true;
  }
  bool clipboard_watched() const {
    std::lock_guard lock(mu_);
    return clipboard_listener_ != nullptr;
  }
  // Reads answer these in turn, then the plain clipboard.
  void script_clipboard(std::vector<std::optional<std::string>> reads) {
    std::lock_guard lock(mu_);
    // Replaces what is left of an earlier script. Until the new one is used up, texts from
    // set_clipboard() are not seen by reads.
    clipboard_script_ = std::move(reads);
  }
  void set_tray_host(bool shown) {
    std::lock_guard lock(mu_);
    tray_host_ = shown;
  }
  void set_tray_error(std::optional<std::string> error) {
    // The error stays in force for each later build until nullopt is set.
    std::lock_guard lock(mu_);
    tray_error_ = std::move(error);
  }
  void set_has_window(bool has) {
    std::lock_guard lock(mu_);
    has_window_ = has;
  }
  void refuse_keystroke(std::string keystroke) {
    std::lock_guard lock(mu_);
    refused_.insert(std::move(keystroke));
  }
  void set_startup_links(std::vector<std::string> links) {
    std::lock_guard lock(mu_);
    startup_links_ = std::move(links);
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int count(const std::string& call) const {
    std::lock_guard lock(mu_);
    // Compares whole strings, so "tooltip:" alone does not match a tooltip with text.
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }
  void clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  std::optional<TraySpec> tray() const {
    std::lock_guard lock(mu_);
    return tray_;
  }
  int trays_built() const {
    std::lock_guard lock(mu_);
    return trays_built_;
  }
  // Sends the window's close request, as the window manager would.
  bool close_window() {
    // The handler runs without the lock, since closing usually leads to calls such as hide that
    // record() here.
    std::function<void()> handler;
    {
      std::lock_guard lock(mu_);
      handler = close_handler_;
    }
    if (!handler) return false;
    handler();
    return true;
  }
  std::vector<std::string> shortcuts() const {
    std::lock_guard lock(mu_);
    return order_;
  }
  // A key event of a registered shortcut, as the display sends it: a held
  // key presses again and again and is released once.
  bool press(const std::string& keystroke) { return key(keystroke, true); }
  bool release(const std::string& keystroke) { return key(keystroke, false); }
  // False means the keys are not registered. The copied handler stays valid even if it unregisters
  // all shortcuts while it runs.
  bool key(const std::string& keystroke, bool pressed) {
    std::function<void(bool)> handler;
    {
      std::lock_guard lock(mu_);
      auto it = shortcuts_.find(keystroke);
      if (it == shortcuts_.end()) return false;
      handler = it->second;
    }
    handler(pressed);
    return true;
  }
  int unregisters() const {
    std::lock_guard lock(mu_);
    return unregisters_;
  }
  int clipboard_reads() const {
    std::lock_guard lock(mu_);
    return clipboard_reads_;
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::function<void()> close_handler_;
  bool has_window_ = true;
  std::optional<TraySpec> tray_;
  std::optional<std::string> tray_error_;
  int trays_built_ = 0;
  bool tray_host_ = true;
  // Looks up the handler by keystroke; order_ beside it keeps the order of registration, which a
  // map would lose.
  std::map<std::string, std::function<void(bool)>> shortcuts_;
  std::vector<std::string> order_;
  std::set<std::string> refused_;
  int unregisters_ = 0;
  std::optional<std::string> clipboard_;
  std::vector<std::optional<std::string>> clipboard_script_;
  int clipboard_reads_ = 0;
  bool tells_clipboard_changes_ = false;
  std::function<void()> clipboard_listener_;
  std::vector<std::string> startup_links_;
};

}  // namespace halvexa::testing
