#pragma once
// Each group of commands adds its bodies to the application's table.

namespace halvexa::commands {

class CommandTable;

// get_settings, get_history, clear_history.
void add_store_commands(CommandTable& table);
// analyze_urls, probe_audio_languages.
void add_analysis_commands(CommandTable& table);

}  // namespace halvexa::commands
