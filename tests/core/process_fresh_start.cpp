// A program that starts runs as this program does right after its own start:
// its first spawn is its first, so the process tests can look at what only a
// fresh start shows. Prints what went wrong; nothing when all is well.
//
//   process_fresh_start marks             many threads start their first runs
//                                         at once, then two more follow
//   process_fresh_start tools TOOL FILE   a first run of TOOL, whose tool
//                                         names its own tool's pid in FILE,
//                                         works on while a second run ends

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"

namespace {

using halvexa::process::Child;
using halvexa::process::Command;

Command sh(std::string script) {
  return Command{"/bin/sh", {"-c", std::move(script)}, {}, {}, {}};
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool running(int pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

std::string marks() {
  constexpr int kThreads = 12;
  std::vector<std::string> got(kThreads + 2);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      auto child = Child::spawn(sh("exit 0"));
      if (!child.ok()) return;
      got[i] = child->run_mark();
      (void)child->wait({});
    });
  }
  for (auto& t : threads) t.join();
  for (int i = kThreads; i < kThreads + 2; ++i) {
    auto r = halvexa::process::run(sh("printf %s \"$HALVEXA_RUN\""), {});
    if (r.ok()) got[i] = r->out;
  }
  const std::string prefix = std::to_string(::getpid()) + ".";
  for (const auto& m : got)
    if (!m.starts_with(prefix)) return "a mark of another program: '" + m + "'";
  if (std::set<std::string>(got.begin(), got.end()).size() != got.size()) {
    std::string all = "shared marks:";
    for (const auto& m : got) all += " " + m;
    return all;
  }
  return {};
}

std::string tools(const std::string& tool, const std::string& pid_file) {
  auto first = Child::spawn(Command{tool, {}, {}, {}, {}});
  if (!first.ok()) return "no first run";
  std::string text;
  for (int i = 0; i < 2000 && (text = read_text(pid_file)).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (text.empty()) return "no tool of the first run";
  const int worker = std::stoi(text);
  auto second = halvexa::process::run(sh("exit 0"), {});
  if (!second.ok()) return "no second run";
  std::string answer;
  if (second->leftovers_ended != 0) answer = "the second run ended a process;";
  if (!running(worker)) answer += " the first run's tool is gone";
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  std::string answer;
  if (what == "marks")
    answer = marks();
  else if (what == "tools" && argc > 3)
    answer = tools(argv[2], argv[3]);
  else
    answer = "usage: process_fresh_start marks | tools TOOL FILE";
  std::fputs(answer.c_str(), stdout);
  return 0;
}
