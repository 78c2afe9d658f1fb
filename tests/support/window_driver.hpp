#pragma once
// What the programs that drive the real window share: the window probe of the
// window tests (tests/window/probe.cpp) and the window benchmark
// (bench/drivers/window_bench.cpp). Both are the application's own shell,
// settings and page plus one injected driver script, with the core's
// dispatcher answering the page's commands on the command thread, and both
// watch the main loop with the stall meter while commands run.

#include <glib.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace vostrel::window_driver {

// The main-loop stall meter: a timer on the main loop (start_timer) whose
// ticks should come every few milliseconds. A gap is the time between two
// ticks, or from restart() to the first tick; the held time is the gap less
// what the main thread spent waiting for a processor meanwhile (the kernel's
// run-queue wait), which is the machine's doing, not the application's: on a
// busy machine the gap can be long while the loop itself was free. Main
// thread only.
class StallMeter {
 public:
  // Forgets the ticks and gaps so far: the next gap starts now.
  void restart();
  // One tick: the gap since the last tick (or the restart) counts. Also
  // called before a reading, so that the gap up to it counts too.
  void tick();
  // Calls tick() every `interval_ms` on the main loop; returns the source id.
  guint start_timer(guint interval_ms);

  int ticks() const { return ticks_; }
  double max_gap_ms() const { return max_gap_ms_; }
  double max_held_ms() const { return max_held_ms_; }

 private:
  std::chrono::steady_clock::time_point last_tick_ = std::chrono::steady_clock::now();
  double last_wait_ms_ = 0;
  double max_gap_ms_ = 0;
  double max_held_ms_ = 0;
  int ticks_ = 0;
};

// Answers a command with the core's dispatcher, as the application does.
void answer(std::string_view command, const nlohmann::json& args, shell::Responder reply);

// Builds the application's window from its own context (settings, assets,
// icon) plus `script`, injected into the page, and with the folder picker;
// the builder brings the command handlers. Calls `started` with the built
// application, runs it until it quits and returns `status` as it stands
// then, or 1 when the window could not be built or run (said on stderr after
// `program`). Should a read still be running, the process ends here, as the
// application's does.
int run(const char* program, shell::Builder& builder, std::string script,
        const std::function<void(shell::App&)>& started, const int& status);

}  // namespace vostrel::window_driver
