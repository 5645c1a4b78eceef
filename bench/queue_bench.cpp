// The download queue with 10,000 jobs: enqueueing them, snapshots (copied
// jobs, and the view that shares them), get_queue's whole answer, reorders
// and status changes (pause and resume, cancel of all, retry of the failed),
// each on the full queue.
// No worker runs; events are built and dropped.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "commands/groups.hpp"
#include "downloader/queue/queue.hpp"
#include "shared/context.hpp"

namespace {

using namespace halvexa;

constexpr size_t kJobs = 10000;

const std::filesystem::path& bench_home() {
  static std::filesystem::path home = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "halvexa-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    return std::filesystem::path(tmpl);
  }();
  return home;
}

AppContext bench_context() {
  AppContext ctx;
  ctx.env = env_from_map({{"HOME", bench_home().string()}});
  ctx.host.emit = [](std::string_view, std::string payload) { benchmark::DoNotOptimize(payload); };
  return ctx;
}

StartDownloadsRequest order(size_t n, const std::string& prefix = "v") {
  StartDownloadsRequest r;
  r.format = "mp4";
  r.quality = "1080";
  for (size_t i = 0; i < n; ++i) {
    VideoItem v;
    v.id = prefix + std::to_string(i);
    v.url = "https://www.youtube.com/watch?v=" + v.id;
    v.title = "A video title of ordinary length, number " + std::to_string(i);
    v.thumbnail = "https://i.ytimg.com/vi/" + v.id + "/hqdefault.jpg";
    v.uploader = "Some channel";
    v.available = true;
    r.videos.push_back(std::move(v));
  }
  return r;
}

std::shared_ptr<DownloadQueue> full_queue() {
  auto q = create_download_queue(bench_context(), 2);
  q->enqueue_videos(order(kJobs));
  return q;
}

std::vector<std::string> ids_of(DownloadQueue& q) {
  std::vector<std::string> ids;
  for (auto& j : q.queue_snapshot()) ids.push_back(j.id);
  return ids;
}

void BM_Enqueue10k(benchmark::State& state) {
  auto request = order(kJobs);
  for (auto _ : state) {
    state.PauseTiming();
    auto q = create_download_queue(bench_context(), 2);
    state.ResumeTiming();
    benchmark::DoNotOptimize(q->enqueue_videos(request));
  }
}
BENCHMARK(BM_Enqueue10k)->Unit(benchmark::kMillisecond);

void BM_EnqueueDuplicatesInto10k(benchmark::State& state) {
  auto q = full_queue();
  auto request = order(100);
  for (auto _ : state) benchmark::DoNotOptimize(q->enqueue_videos(request));
}
BENCHMARK(BM_EnqueueDuplicatesInto10k)->Unit(benchmark::kMillisecond);

void BM_Snapshot10k(benchmark::State& state) {
  auto q = full_queue();
  for (auto _ : state) benchmark::DoNotOptimize(q->queue_snapshot());
}
BENCHMARK(BM_Snapshot10k)->Unit(benchmark::kMillisecond);

void BM_View10k(benchmark::State& state) {
  auto q = full_queue();
  for (auto _ : state) benchmark::DoNotOptimize(q->queue_view());
}
BENCHMARK(BM_View10k)->Unit(benchmark::kMillisecond);

void BM_ViewAsJson10k(benchmark::State& state) {
  auto q = full_queue();
  for (auto _ : state) {
    std::string out = "[";
    for (const auto& j : q->queue_view()) {
      if (out.size() > 1) out.push_back(',');
      out += serialize_download_job(*j);
    }
    out.push_back(']');
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ViewAsJson10k)->Unit(benchmark::kMillisecond);

// get_queue as the bridge gets it: the call through the dispatcher, the
// command's body and the envelope the page's promise is settled with.
// Run on the caller's thread (CPU) and through the queue's command thread,
// as the program runs it (wall time, the hand-over included).
void get_queue_answer(benchmark::State& state, bool command_thread) {
  auto ctx = std::make_shared<AppContext>(bench_context());
  ctx->queue = create_download_queue(*ctx, 2);
  ctx->queue->enqueue_videos(order(kJobs));
  commands::CommandTable table;
  commands::add_queue_commands(table);
  commands::Dispatcher dispatcher(ctx, std::move(table));
  if (command_thread) dispatcher.use_command_thread();
  std::mutex mu;
  std::condition_variable cv;
  std::string envelope;
  size_t bytes = 0;
  for (auto _ : state) {
    bool done = false;
    dispatcher.dispatch("get_queue", "{}", commands::Reply([&](commands::Answer answer) {
                          std::string text = answer.envelope();
                          std::lock_guard lock(mu);
                          envelope = std::move(text);
                          done = true;
                          cv.notify_all();
                        }));
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
    bytes = envelope.size();
  }
  if (!envelope.starts_with("{\"ok\":true,\"value\":[{")) state.SkipWithError("no queue");
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The same answer made the general way, each job through the record writer
// into a text of its own, then joined: what the command did before it wrote
// its jobs by hand; the yardstick for the two above.
void BM_GetQueueAnswerByRecordWriter10k(benchmark::State& state) {
  auto q = full_queue();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = "[";
    for (const auto& j : q->queue_view()) {
      if (out.size() > 1) out.push_back(',');
      out += json::to_json(*j);
    }
    out.push_back(']');
    std::string envelope = commands::Answer::value_json(std::move(out)).envelope();
    bytes = envelope.size();
    benchmark::DoNotOptimize(envelope);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetQueueAnswerByRecordWriter10k)->Unit(benchmark::kMillisecond);

void BM_GetQueueAnswer10k(benchmark::State& state) {
  get_queue_answer(state, false);
}
BENCHMARK(BM_GetQueueAnswer10k)->Unit(benchmark::kMillisecond);

void BM_GetQueueAnswerOnCommandThread10k(benchmark::State& state) {
  get_queue_answer(state, true);
}
BENCHMARK(BM_GetQueueAnswerOnCommandThread10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Reorder10k(benchmark::State& state) {
  auto q = full_queue();
  auto ids = ids_of(*q);
  for (auto _ : state) {
    std::reverse(ids.begin(), ids.end());
    q->reorder_jobs(ids);
  }
}
BENCHMARK(BM_Reorder10k)->Unit(benchmark::kMillisecond);

void BM_PauseResumeOneOf10k(benchmark::State& state) {
  auto q = full_queue();
  auto ids = ids_of(*q);
  const std::string& id = ids[kJobs / 2];
  for (auto _ : state) {
    q->pause_job(id);
    q->requeue_job(id);
  }
}
BENCHMARK(BM_PauseResumeOneOf10k)->Unit(benchmark::kMicrosecond);

void BM_CancelAllThenRetry10k(benchmark::State& state) {
  auto q = full_queue();
  for (auto _ : state) {
    q->cancel_all_jobs();
    // Cancelled jobs come back one by one, as the page's resume does.
    state.PauseTiming();
    for (auto& id : ids_of(*q)) q->requeue_job(id);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CancelAllThenRetry10k)->Unit(benchmark::kMillisecond);

void BM_TakeAndHandBackIn10k(benchmark::State& state) {
  auto q = full_queue();
  for (auto _ : state) {
    auto taken = q->next_queued_job();
    taken->job.status = DownloadStatus::Failed;
    q->store_job_update(taken->job.id, taken->job);
    state.PauseTiming();
    q->retry_failed_jobs();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TakeAndHandBackIn10k)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(bench_home(), ec);
  return 0;
}
