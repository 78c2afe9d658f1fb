/*
 * Measures main-loop stalls through a GLib timeout whose callback forwards to tick(), and drives
 * the application window. restart() sets the tick time and the run-queue baseline together, so the
 * first gap and its wait are measured over the same span. answer() passes a dispatcher result to
 * resolve or its error to reject, and run() builds, starts and runs the window, returning 1 on any
 * failure.
 */
#include "support/window_driver.hpp"

#include <cstdio>
#include <fstream>
#include <utility>

#include "app/settings.hpp"
#include "core/dispatch.hpp"

namespace vostrel::window_driver {

namespace {

// How long this thread has waited on a run queue, from the kernel's schedstat.
double run_queue_wait_ms() {
  // schedstat holds time on a processor, then run-queue wait, both in nanoseconds; an unreadable
  // file leaves both zero.
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long run_ns = 0, wait_ns = 0;
  in >> run_ns >> wait_ns;
  return static_cast<double>(wait_ns) / 1e6;
}

gboolean on_timer(gpointer meter) {
  static_cast<StallMeter*>(meter)->tick();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void StallMeter::restart() {
  ticks_ = 0;
  max_gap_ms_ = 0;
  max_held_ms_ = 0;
  last_tick_ = std::chrono::steady_clock::now();
  last_wait_ms_ = run_queue_wait_ms();
}

void StallMeter::tick() {
  const auto now = std::chrono::steady_clock::now();
  const double gap = std::chrono::duration<double, std::milli>(now - last_tick_).count();
  const double wait = run_queue_wait_ms();
  if (gap > max_gap_ms_) max_gap_ms_ = gap;
  // Held time is the gap less the wait added since the last tick: a 30 ms gap while wait rose from
  // 100 to 125 ms holds 5 ms.
  if (gap - (wait - last_wait_ms_) > max_held_ms_) max_held_ms_ = gap - (wait - last_wait_ms_);
  last_tick_ = now;
  last_wait_ms_ = wait;
  ++ticks_;
}

guint StallMeter::start_timer(guint interval_ms) { return g_timeout_add(interval_ms, on_timer, this); }

void answer(std::string_view command, const nlohmann::json& args, shell::Responder reply) {
  auto answer = handle_request(command, args);
  if (answer) {
    reply.resolve_json(*answer);
  } else {
    reply.reject(answer.error());
  }
}

int run(const char* program, shell::Builder& builder, std::string script,
        const std::function<void(shell::App&)>& started, const int& status) {
  builder.folder_picker();
  shell::Context context = app::context();
  context.extra_scripts.push_back(std::move(script));
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s: %s\n", program, app.error().c_str());
    return 1;
  }
  started(**app);
  const auto ran = (*app)->run();
  if (!ran) std::fprintf(stderr, "%s: %s\n", program, ran.error().c_str());
  // `status` is a reference read only now, so values set while the loop ran count.
  const int result = ran ? status : 1;
  if ((*app)->command_left_running()) shell::end_process(result);
  return result;
}

}  // namespace vostrel::window_driver
