// vostrel-window-bench JOBS.json: how long the window stays unresponsive
// while the slowest commands run.
//
// Builds the application's own shell and page, and injects a script that
// calls each command of JOBS ([{"label", "cmd", "args", "runs"}]) through
// the real bridge, one call at a time. Commands run on the shell's command
// thread; the main thread must stay free to repaint and take input. For every
// call the program records how long the command handler ran and the longest
// gap between ticks of a 5 ms main-loop timer from the call to its answer
// (the stall meter of tests/support/window_driver.hpp, shared with the
// window tests' probe); the page records the round trip as it sees it
// (including both JSON encodings). Prints one JSON line with all of it and
// exits.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "core/dispatch.hpp"
#include "support/window_driver.hpp"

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

struct Bench {
  vostrel::shell::App* app = nullptr;
  // Main thread only: the longest gap and hold of each call.
  vostrel::window_driver::StallMeter meter;
  nlohmann::json gap_ms = nlohmann::json::array();
  nlohmann::json held_ms = nlohmann::json::array();
  // Written on the command thread.
  std::mutex handler_m;
  nlohmann::json handler_ms = nlohmann::json::array();
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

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
  // The driver's own calls are answered on the main thread as they arrive.
  builder.main_thread_handler([&bench](std::string_view command, const nlohmann::json& args,
                                       vostrel::shell::Responder& reply) {
    if (command == "__bench_mark") {
      // The gap that matters starts with the next command.
      bench.meter.restart();
      reply.resolve_json("null");
      return true;
    }
    if (command == "__bench_gap") {
      // Until the page had the answer and asked for this.
      bench.meter.tick();
      bench.gap_ms.push_back(bench.meter.max_gap_ms());
      bench.held_ms.push_back(bench.meter.max_held_ms());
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
        vostrel::window_driver::answer(command, args, std::move(reply));
        std::lock_guard lock(bench.handler_m);
        bench.handler_ms.push_back(ms_since(start));
      },
      vostrel::command_reads_only);

  std::string script = kScript;
  script.replace(script.find("JOBS"), 4, jobs);
  const int finished = 0;  // the status once the window has run
  return vostrel::window_driver::run("vostrel-window-bench", builder, std::move(script),
                                     [&bench](vostrel::shell::App& app) {
                                       bench.app = &app;
                                       bench.meter.start_timer(5);
                                     },
                                     finished);
}
