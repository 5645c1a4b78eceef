/*
 * Connects the page's media commands to the probe and to the tool job manager. The probe works
 * without the manager; the job commands need it and fail with the missing state error otherwise.
 * Each body follows the same path: find the state, read the argument, call the manager, then turn
 * the result into JSON or null.
 */
#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "media/ffmpeg/media_probe.hpp"
#include "media/tools/tool_jobs.hpp"
#include "media/tools/tool_request.hpp"

namespace halvexa::commands {

namespace {

// The media-tool commands that take the state look it up before they read
// their arguments.
ToolsManager* tools_state(const Call& call) {
  // A borrowed pointer, null when the context holds no manager; the context's smart pointer keeps
  // the ownership, so it must not be deleted or stored.
  return call.context.media_jobs.get();
}

}  // namespace

void add_media_commands(CommandTable& table) {
  table.add("ffmpeg_get_media_info", [](const Call& call) {
    auto path = call.args.required<std::string>("path");
    if (!path) return Answer::from_error(path.error());
    // The probe ends with the application rather than at its own limit.
    auto info = probe_media_info(*path, call.context.tools, std::chrono::seconds(30), call.stop);
    if (!info) return Answer::from_error(info.error());
    return Answer::value_json(serialize_media_info(*info));
  });
  table.add("tools_start_job", [](const Call& call) {
    ToolsManager* tools = tools_state(call);
    // Checked ahead of the arguments, so a call with both faults reports the missing state.
    if (!tools) return Answer::from_error(missing_state_error(call.name));
    auto request = call.args.required<ToolRequest>("request");
    if (!request) return Answer::from_error(request.error());
    auto job = tools->start_job(*request);
    if (!job) return Answer::from_error(job.error());
    return Answer::value_json(serialize_tool_job(*job));
  });
  table.add("tools_cancel_job", [](const Call& call) {
    ToolsManager* tools = tools_state(call);
    if (!tools) return Answer::from_error(missing_state_error(call.name));
    auto id = call.args.required<std::string>("jobId");
    if (!id) return Answer::from_error(id.error());
    // Nothing is taken back from the manager, so the page gets null whether or not the id named a
    // job.
    tools->cancel_job(*id);
    return Answer::null();
  });
  table.add("ffmpeg_list_jobs", [](const Call& call) {
    ToolsManager* tools = tools_state(call);
    if (!tools) return Answer::from_error(missing_state_error(call.name));
    return Answer::value_json(serialize_tool_jobs(tools->list_jobs()));
  });
  table.add("ffmpeg_clear_jobs", [](const Call& call) {
    ToolsManager* tools = tools_state(call);
    if (!tools) return Answer::from_error(missing_state_error(call.name));
    // Answers with the list that clear_jobs returns, so the page needs no second call to refresh.
    return Answer::value_json(serialize_tool_jobs(tools->clear_jobs()));
  });
  table.add("ffmpeg_remove_job", [](const Call& call) {
    ToolsManager* tools = tools_state(call);
    if (!tools) return Answer::from_error(missing_state_error(call.name));
    auto id = call.args.required<std::string>("jobId");
    if (!id) return Answer::from_error(id.error());
    tools->remove_job(*id);
    return Answer::null();
  });
}

}  // namespace halvexa::commands
