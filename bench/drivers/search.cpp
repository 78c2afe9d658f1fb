// vostrel-bench-search PATH MODE QUERY [DETAIL_ID]: searches HEAD's whole
// history with search_commits in this one process, as the page would (skip
// 0, then each answer's `searched`, until one is done; limit 2000), and
// prints each call's wall time, the matches and the peak resident memory:
// {"seconds":[...],"matches":N,"max_rss_kib":K}.
//
// With DETAIL_ID the calls go through the shell's command queue (one command
// thread, as in the window and the test server), and meanwhile another
// thread asks for commit_detail of DETAIL_ID every 37 ms: "detail_seconds"
// then holds the time from each of those calls to its answer.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "shell/command_queue.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::string seconds_list(const std::vector<double>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i > 0 ? "," : "") + std::to_string(v[i]);
  return out + "]";
}

// One call through the queue; its envelope, once answered.
std::future<std::string> submit(vostrel::shell::CommandQueue& queue, const std::string& command, json args) {
  auto answered = std::make_shared<std::promise<std::string>>();
  auto envelope = answered->get_future();
  queue.submit(command, std::move(args),
               vostrel::shell::Responder([answered](std::string e) { answered->set_value(std::move(e)); }));
  return envelope;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: vostrel-bench-search PATH MODE QUERY [DETAIL_ID]\n", stderr);
    return 2;
  }
  const std::string path = argv[1];
  std::unique_ptr<vostrel::shell::CommandQueue> queue;
  if (argc == 5) {
    queue = std::make_unique<vostrel::shell::CommandQueue>(
        [](std::string_view command, const json& args, vostrel::shell::Responder reply) {
          auto answer = vostrel::handle_request(command, args);
          if (answer) return reply.resolve_json(*answer);
          reply.reject(answer.error());
        },
        vostrel::command_reads_only, [](std::function<void()> deliver) { deliver(); });
  }

  std::atomic<bool> searching{true};
  std::vector<double> detail;
  std::thread asker;
  if (queue) {
    asker = std::thread([&] {
      while (searching) {
        const auto t0 = Clock::now();
        const std::string e = submit(*queue, "commit_detail", {{"path", path}, {"id", argv[4]}}).get();
        detail.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (e.rfind("{\"ok\"", 0) != 0) std::fprintf(stderr, "commit_detail: %s\n", e.substr(0, 200).c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(37));
      }
    });
  }

  std::vector<double> seconds;
  std::uint64_t matches = 0;
  int status = 0;
  for (std::uint64_t skip = 0;;) {
    const json args{{"path", path}, {"mode", argv[2]}, {"query", argv[3]}, {"skip", skip}, {"limit", 2000}};
    const auto t0 = Clock::now();
    std::string text;
    if (queue) {
      text = submit(*queue, "search_commits", args).get();
    } else {
      auto r = vostrel::handle_request_text("search_commits", args.dump());
      text = r ? *r : "";
    }
    seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    if (queue && text.rfind("{\"ok\":", 0) == 0) text = text.substr(6, text.size() - 7);
    // Read without a parser: a key's name followed by its quote and colon
    // cannot stand inside a string value, whose quotes are escaped.
    const std::size_t searched = text.rfind("\"searched\":");
    if (searched == std::string::npos) {
      std::fprintf(stderr, "error: %s\n", text.substr(0, 500).c_str());
      status = 1;
      break;
    }
    for (std::size_t at = text.find("\"index\":"); at != std::string::npos; at = text.find("\"index\":", at + 1)) {
      ++matches;
    }
    // "done" is followed by "total"; a string's quotes are escaped, so the
    // key cannot be matched inside one.
    if (text.find("\"done\":true", searched) != std::string::npos) break;
    skip = std::stoull(text.substr(searched + 11));
  }
  searching = false;
  if (asker.joinable()) asker.join();
  queue.reset();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"seconds\":%s,\"matches\":%llu,\"detail_seconds\":%s,\"max_rss_kib\":%ld}\n",
              seconds_list(seconds).c_str(), static_cast<unsigned long long>(matches), seconds_list(detail).c_str(),
              usage.ru_maxrss);
  return status;
}
