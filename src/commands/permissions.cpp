/*
 * Decides by name or address what the page may call, open, subscribe to or count as its own
 * origin. The functions keep no state and compare against the lists in the configuration, so a new
 * grant or scheme is added there.
 */
#include "commands/permissions.hpp"

#include <string>

#include "commands/dispatch.hpp"
#include "config/app_config.hpp"
#include "core/text.hpp"

namespace halvexa::commands {

CallGrant grant_for(const CommandTable& table, std::string_view name) {
  // The table comes first, so an application command wins over a framework one of the same name.
  // Only names starting with "plugin:" are Refused; other strangers are Unknown.
  if (table.find(name)) return CallGrant::Application;
  for (auto granted : config::kGrantedFrameworkCommands)
    if (granted == name) return CallGrant::Framework;
  if (name.starts_with("plugin:")) return CallGrant::Refused;
  return CallGrant::Unknown;
}

std::string refused_command_text(std::string_view name) {
  std::string out = "command ";
  out += name;
  out += " not allowed";
  return out;
}

bool opener_url_allowed(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme = text::to_ascii_lower(url.substr(0, colon));
  for (auto allowed : config::kOpenerSchemes) {
    if (scheme != allowed) continue;
    if (scheme == "http" || scheme == "https") {
      // A web address needs a host.
      std::string_view rest = url.substr(colon + 1);
      return rest.size() > 2 && rest.starts_with("//") && rest[2] != '/';
    }
    return url.size() > colon + 1;
  }
  return false;
}

std::string opener_refused_text(std::string_view url) {
  std::string out = "Not allowed to open the address ";
  out += url;
  return out;
}

bool is_page_origin(std::string_view uri) {
  std::string origin(config::kPageOrigin);
  if (!uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  // The prefix alone would also accept a longer host or a port, so the next character must end the
  // origin.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = text::is_ascii_alnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace halvexa::commands
