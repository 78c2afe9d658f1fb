// vostrel-window-bench JOBS.json: how long the window stays unresponsive
// while the slowest commands run.
//
// Builds the application's own shell and page, and injects a script that
// calls each command of JOBS ([{"label", "cmd", "args", "runs"}]) through
// the real bridge, one call at a time. Commands run on the shell's command
// thread; the main thread must stay free to repaint and take input. For every
// call the program records how long the command handler ran and the longest
// gap between ticks of a 5 ms main-loop timer from the call to its answer;
// the page records the round trip as it sees it (including both JSON
// encodings). Prints one JSON line with all of it and exits.

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <fstream>
#include <iterator>
#include <string>

#include "app/settings.hpp"
#include "core/dispatch.hpp"
#include "shell/shell.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kScript = R"JS(
(async () => {
  const bridge = window.__VOSTREL__;
  // WebKit's own start-up work (first layout and paint) holds the main loop
  // for up to ~100 ms whatever runs; the figures are about commands.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const out = [];
  for (const job of JOBS) {
    const page = [];
    let error = null;
    for (let i = 0; i < job.runs; ++i) {
      await bridge.invoke('__bench_mark', {});
      const t0 = performance.now();
      try { await bridge.invoke(job.cmd, job.args); } catch (e) { error = String(e); }
      page.push(performance.now() - t0);
      await bridge.invoke('__bench_gap', {});
    }
    out.push({ label: job.label, page_ms: page, error });
  }
  await bridge.invoke('__bench_done', { results: out });
})();
)JS";

// How long this thread has waited on a run queue, from the kernel's schedstat.
double run_queue_wait_ms() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long run_ns = 0, wait_ns = 0;
  in >> run_ns >> wait_ns;
  return static_cast<double>(wait_ns) / 1e6;
}

struct Bench {
  vostrel::shell::App* app = nullptr;
  // Main thread only. A gap less the time the main thread waited for a
  // processor is what the application held it for; the rest is the machine's.
  Clock::time_point last_tick = Clock::now();
  double last_wait_ms = 0;
  double max_gap_ms = 0;
  double max_held_ms = 0;
  nlohmann::json gap_ms = nlohmann::json::array();
  nlohmann::json held_ms = nlohmann::json::array();
  // Written on the command thread.
  std::mutex handler_m;
  nlohmann::json handler_ms = nlohmann::json::array();
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

gboolean tick(gpointer data) {
  auto* b = static_cast<Bench*>(data);
  const double gap = ms_since(b->last_tick);
  const double wait = run_queue_wait_ms();
  if (gap > b->max_gap_ms) b->max_gap_ms = gap;
  if (gap - (wait - b->last_wait_ms) > b->max_held_ms) b->max_held_ms = gap - (wait - b->last_wait_ms);
  b->last_tick = Clock::now();
  b->last_wait_ms = wait;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vostrel-window-bench JOBS.json\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1]);
  const std::string jobs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (nlohmann::json::parse(jobs, nullptr, false).is_discarded()) {
    std::fputs("vostrel-window-bench: JOBS.json is not JSON\n", stderr);
    return 2;
  }

  Bench bench;
  vostrel::shell::Builder builder;
  builder.folder_picker();
  // The driver's own calls are answered on the main thread as they arrive.
  builder.main_thread_handler([&bench](std::string_view command, const nlohmann::json& args,
                                       vostrel::shell::Responder& reply) {
    if (command == "__bench_mark") {
      // The gap that matters starts with the next command.
      bench.max_gap_ms = 0;
      bench.max_held_ms = 0;
      bench.last_tick = Clock::now();
      bench.last_wait_ms = run_queue_wait_ms();
      reply.resolve_json("null");
      return true;
    }
    if (command == "__bench_gap") {
      // Until the page had the answer and asked for this.
      tick(&bench);
      bench.gap_ms.push_back(bench.max_gap_ms);
      bench.held_ms.push_back(bench.max_held_ms);
      reply.resolve_json("null");
      return true;
    }
    if (command == "__bench_done") {
      nlohmann::json out = args;
      {
        std::lock_guard lock(bench.handler_m);
        out["handler_ms"] = bench.handler_ms;
      }
      out["main_loop_gap_ms"] = bench.gap_ms;
      out["main_loop_held_ms"] = bench.held_ms;
      std::printf("%s\n", out.dump().c_str());
      std::fflush(stdout);
      reply.resolve_json("null");
      bench.app->quit();
      return true;
    }
    return false;
  });
  builder.command_handler(
      [&bench](std::string_view command, const nlohmann::json& args, vostrel::shell::Responder reply) {
        const auto start = Clock::now();
        auto answer = vostrel::handle_request(command, args);
        if (answer) {
          reply.resolve_json(*answer);
        } else {
          reply.reject(answer.error());
        }
        std::lock_guard lock(bench.handler_m);
        bench.handler_ms.push_back(ms_since(start));
      },
      vostrel::command_reads_only);

  vostrel::shell::Context context = vostrel::app::context();
  std::string script = kScript;
  script.replace(script.find("JOBS"), 4, jobs);
  context.extra_scripts.push_back(std::move(script));

  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "vostrel-window-bench: %s\n", app.error().c_str());
    return 1;
  }
  bench.app = app->get();
  g_timeout_add(5, tick, &bench);
  if (auto ran = (*app)->run(); !ran) {
    std::fprintf(stderr, "vostrel-window-bench: %s\n", ran.error().c_str());
    return 1;
  }
  return 0;
}
