/*
 * Registers the commands that list, add, remove, pause and check watched playlists. A handler
 * reads its arguments one at a time, answers with the first error it meets, and otherwise calls a
 * watch function with the call's context and stop token. The result or its error then becomes the
 * Answer. Adding a playlist and running a check also need the download queue, and both answer with
 * a missing-state error when there is none.
 */
#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "downloader/queue/queue.hpp"
#include "watch/watch_check.hpp"
#include "watch/watch_store.hpp"

namespace halvexa::commands {

void add_watch_commands(CommandTable& table) {
  table.add("list_watched_playlists", [](const Call& call) {
    auto items = read_watched_playlists(call.context.env, {call.stop});
    // A file that does not parse lists as empty and stays untouched; one that
    // cannot be read (or settings that cannot) fails, so the page keeps what
    // it shows rather than an empty list.
    if (!items && items.error().kind != ErrorKind::Json) return Answer::from_error(items.error());
    return Answer::value_json(
        serialize_watched_playlists(items ? *items : std::vector<WatchedPlaylist>{}));
  });
  table.add("watch_playlist", [](const Call& call) {
    // The state is looked up before the arguments are read.
    DownloadQueue* queue = call.context.queue.get();
    if (!queue) return Answer::from_error(missing_state_error(call.name));
    auto payload = call.args.required<WatchPlaylistRequest>("payload");
    if (!payload) return Answer::from_error(payload.error());
    // The queue lock is held only while the jobs are copied.
    const auto jobs = queue->queue_snapshot();
    // Works on the copied jobs, so the queue may change meanwhile without affecting this call. The
    // answer carries the entry as the store returned it, not the request payload.
    auto stored = add_watched_playlist(call.context.env, *payload, jobs, {call.stop});
    if (!stored) return Answer::from_error(stored.error());
    return Answer::value_json(serialize_watched_playlist(*stored));
  });
  table.add("unwatch_playlist", [](const Call& call) {
    auto id = call.args.required<std::string>("playlistId");
    if (!id) return Answer::from_error(id.error());
    return Answer::of(unwatch_playlist_entry(call.context.env, *id, {call.stop}));
  });
  table.add("set_watch_auto_download", [](const Call& call) {
    // The id is read before the flag, so a call with both missing reports only playlistId. The
    // store is not touched until both have been read.
    auto id = call.args.required<std::string>("playlistId");
    if (!id) return Answer::from_error(id.error());
    auto enabled = call.args.required<bool>("enabled");
    if (!enabled) return Answer::from_error(enabled.error());
    return Answer::of(
        set_watch_playlist_auto_download(call.context.env, *id, *enabled, {call.stop}));
  });
  table.add("get_watch_paused", [](const Call& call) {
    return Answer::of(get_watch_store_paused(call.context.env, {call.stop}));
  });
  table.add("set_watch_paused", [](const Call& call) {
    auto id = call.args.required<std::string>("playlistId");
    if (!id) return Answer::from_error(id.error());
    auto paused = call.args.required<bool>("paused");
    if (!paused) return Answer::from_error(paused.error());
    return Answer::of(set_watch_playlist_paused(call.context.env, *id, *paused, {call.stop}));
  });
  // Takes no playlistId: this switch belongs to the store as a whole, while set_watch_paused
  // changes a single playlist.
  table.add("set_watch_global_paused", [](const Call& call) {
    auto paused = call.args.required<bool>("paused");
    if (!paused) return Answer::from_error(paused.error());
    return Answer::of(set_watch_store_paused(call.context.env, *paused, {call.stop}));
  });
  table.add("check_watched_playlists", [](const Call& call) {
    // Looked up before the check starts, so without a queue no check runs at all. The check gets
    // the whole context, not just the environment the other handlers pass on.
    DownloadQueue* queue = call.context.queue.get();
    if (!queue) return Answer::from_error(missing_state_error(call.name));
    return Answer::of(run_watch_check(call.context, queue, call.stop));
  });
}

}  // namespace halvexa::commands
