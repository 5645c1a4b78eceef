/*
 * Registers the page's link analysis and audio language commands in the command table. Each
 * handler checks its arguments, passes the call's stop token to the lookup, and answers with JSON
 * or with the first error met.
 */
#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "downloader/metadata/analyze.hpp"
#include "downloader/metadata/lookups.hpp"

namespace halvexa::commands {

void add_analysis_commands(CommandTable& table) {
  table.add("analyze_urls", [](const Call& call) {
    auto urls = call.args.required<std::vector<std::string>>("urls");
    if (!urls) return Answer::from_error(urls.error());
    // Two layers: a failed result means the argument could not be read and ends the call, while an
    // empty optional means none was given and becomes an empty list.
    auto queries = call.args.optional<std::vector<std::string>>("queries");
    if (!queries) return Answer::from_error(queries.error());
    auto result = analyze_inputs(call.context, *urls, queries->value_or(std::vector<std::string>{}),
                                 call.stop);
    if (!result) return Answer::from_error(result.error());
    return Answer::value_json(serialize_analyze_result(*result));
  });
  table.add("probe_audio_languages", [](const Call& call) {
    auto urls = call.args.required<std::vector<std::string>>("urls");
    if (!urls) return Answer::from_error(urls.error());
    auto result = probe_audio_languages(call.context, *urls, call.stop);
    if (!result) return Answer::from_error(result.error());
    return Answer::value_json(serialize_audio_probe_results(*result));
  });
}

}  // namespace halvexa::commands
