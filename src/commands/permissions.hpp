#pragma once
// Which calls the page may make, and which addresses the opener passes on.

#include <string>
#include <string_view>

namespace halvexa::commands {

class CommandTable;

enum class CallGrant {
  Application,  // an application command: the dispatcher runs it
  Framework,    // one of the framework commands the page uses: the host runs it
  Refused,      // a framework command outside the grant
  Unknown,      // no such command
};

CallGrant grant_for(const CommandTable& table, std::string_view name);

// The text a refused framework command answers.
std::string refused_command_text(std::string_view name);

// True for addresses of the schemes the opener may hand to the system (web,
// mail, telephone), compared without regard to letter case.
bool opener_url_allowed(std::string_view url);
std::string opener_refused_text(std::string_view url);

// True when `uri` lies within the page's own origin (scheme and host exact,
// no port, no user information).
bool is_page_origin(std::string_view uri);

// Event names the page may subscribe to: letters, digits, '-', '/', ':' and
// '_', not empty.
bool is_valid_event_name(std::string_view name);

}  // namespace halvexa::commands
