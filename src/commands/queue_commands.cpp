#include <functional>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "downloader/queue/queue.hpp"
#include "records/download.hpp"
#include "records/video.hpp"

namespace halvexa::commands {

namespace {

// About what one queued job's text takes; a longer one only grows the text.
constexpr size_t kJobTextGuess = 640;

// The queue is looked up before any argument is read.
using QueueBody = std::function<Answer(const Call&, DownloadQueue&)>;

Body with_queue(QueueBody body) {
  return [body = std::move(body)](const Call& call) {
    DownloadQueue* queue = call.context.queue.get();
    if (!queue) return Answer::from_error(missing_state_error(call.name));
    return body(call, *queue);
  };
}

// A command on one job named by `taskId`.
Body on_task(void (DownloadQueue::*op)(std::string_view)) {
  return with_queue([op](const Call& call, DownloadQueue& queue) {
    auto id = call.args.required<std::string>("taskId");
    if (!id) return Answer::from_error(id.error());
    (queue.*op)(*id);
    return Answer::null();
  });
}

// A command on the whole queue, without arguments.
Body on_queue(void (DownloadQueue::*op)()) {
  return with_queue([op](const Call&, DownloadQueue& queue) {
    (queue.*op)();
    return Answer::null();
  });
}

Answer start_downloads(const Call& call, DownloadQueue& queue) {
  auto payload = call.args.required<StartDownloadsRequest>("payload");
  if (!payload) return Answer::from_error(payload.error());
  return Answer::value_json(serialize_download_jobs(queue.enqueue_videos(*payload)));
}

Answer reorder_queue(const Call& call, DownloadQueue& queue) {
  auto ids = call.args.required<std::vector<std::string>>("ids");
  if (!ids) return Answer::from_error(ids.error());
  queue.reorder_jobs(*ids);
  return Answer::null();
}

// Written from the shared entries, so a long queue is not copied first, and
// into one text sized for it at the start.
Answer get_queue(const Call&, DownloadQueue& queue) {
  const QueueView view = queue.queue_view();
  std::string out;
  out.reserve(2 + view.size() * kJobTextGuess);
  out.push_back('[');
  for (const auto& job : view) {
    if (out.size() > 1) out.push_back(',');
    append_download_job(out, *job);
  }
  out.push_back(']');
  return Answer::value_json(std::move(out));
}

}  // namespace

void add_queue_commands(CommandTable& table) {
  table.add("start_downloads", with_queue(start_downloads));
  table.add("cancel_download", on_task(&DownloadQueue::cancel_job));
  table.add("cancel_all", on_queue(&DownloadQueue::cancel_all_jobs));
  table.add("retry_download", on_task(&DownloadQueue::requeue_job));
  table.add("retry_failed", on_queue(&DownloadQueue::retry_failed_jobs));
  table.add("pause_download", on_task(&DownloadQueue::pause_job));
  table.add("resume_download", on_task(&DownloadQueue::requeue_job));
  table.add("reorder_queue", with_queue(reorder_queue));
  table.add("remove_download", on_task(&DownloadQueue::remove_job));
  table.add("clear_completed", on_queue(&DownloadQueue::clear_finished_jobs));
  table.add("get_queue", with_queue(get_queue));
  // start_downloads reads the settings and the watched playlists, so it
  // stays with the store commands.
  for (const char* name :
       {"cancel_download", "cancel_all", "retry_download", "retry_failed", "pause_download",
        "resume_download", "reorder_queue", "remove_download", "clear_completed", "get_queue"})
    table.set_lane(name, CommandLane::Queue);
}

}  // namespace halvexa::commands
