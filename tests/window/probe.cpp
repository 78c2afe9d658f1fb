// vostrel-window-probe REPO BAD_PATH SCREENSHOT.png SCENARIO.js
//
// The application's own shell, settings and embedded page, plus one injected
// test script that drives the real WebKit page: the SCENARIO file, run with
// `window.__PROBE__` = { repo, badPath } and the helpers `$`, `sleep`,
// `until` and `openProbeRepo` (kScenarioHelpers) in scope. It ends by
// invoking "__probe_report" with its report. The probe prints that report
// as one JSON line, saves a screenshot of the window, and exits; a report
// with "stay": true is printed and the window stays open (the test closes it).
// The probe answers the real folder picker titled "Open a git repository" as
// a user would: Cancel the first time, then REPO. Checked by the tests in
// this folder (the scenarios are the *.probe.js files beside it).
//
// The probe's own commands ("__probe_*") are answered on the main thread as
// they arrive, beside the command queue, so a scenario can watch the window
// while a command runs: "__probe_ticks" {"start": true} starts the main-loop
// stall meter (tests/support/window_driver.hpp) with a 5 ms timer, and
// without it answers {"ticks", "maxGapMs", "maxHeldMs"} so far.

#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/dispatch.hpp"
#include "support/window_driver.hpp"

namespace {

// What every scenario uses, in scope before its own text.
constexpr const char* kScenarioHelpers = R"JS(
const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (what, cond) => {
  for (let i = 0; i < 800; ++i) { if (cond()) return; await sleep(25); }
  throw new Error('timed out waiting for ' + what);
};
// Opens the probe's repository through the header controls and waits until
// the open flow has settled (the working-tree status, its last call, answered).
const openProbeRepo = async () => {
  await until('the page module', () => $('status') && $('status').textContent !== '');
  $('repo-path').value = window.__PROBE__.repo;
  $('open-btn').click();
  await until('the graph rows', () => document.querySelector('#graph-rows .graph-row'));
  for (let i = 0; i < 400; ++i) {
    if ((await window.__VOSTREL__.invoke('__probe_calls', {})).includes('repo_status')) break;
    await sleep(25);
  }
};
)JS";

struct Probe {
  std::string repo;
  std::string screenshot;
  std::mutex calls_m;  // written on the command thread, read on the main thread
  std::vector<std::string> calls;
  vostrel::shell::App* app = nullptr;
  int status = 1;
  bool cancel_next_pick = true;
  bool folder_set = false;
  // The stall meter of __probe_ticks and its timer (main thread only).
  vostrel::window_driver::StallMeter meter;
  guint ticker = 0;
};

std::string json_string(const std::string& s) { return nlohmann::json(s).dump(); }

// Answers the folder picker the way a user would: the first time Cancel, then
// the fixture folder and Open.
gboolean answer_picker(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_FILE_CHOOSER_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    GtkWidget* dialog = GTK_WIDGET(w->data);
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    if (title == nullptr || std::string(title) != "Open a git repository") continue;
    if (probe->cancel_next_pick) {
      probe->cancel_next_pick = false;
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    } else if (!probe->folder_set) {
      // The chooser loads folders asynchronously: choose now, accept later.
      probe->folder_set = gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), probe->repo.c_str());
    } else {
      char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      const bool ready = chosen != nullptr && probe->repo == chosen;
      g_free(chosen);
      if (ready) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    break;
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

gboolean finish(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (auto shot = probe->app->save_screenshot(probe->screenshot); !shot) {
    std::fprintf(stderr, "probe: screenshot failed: %s\n", shot.error().c_str());
    probe->status = 1;
  }
  probe->app->quit();
  return G_SOURCE_REMOVE;
}

gboolean give_up(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  std::fputs("probe: the page did not report within 60 seconds\n", stderr);
  probe->status = 3;
  probe->app->quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: vostrel-window-probe REPO BAD_PATH SCREENSHOT.png SCENARIO.js\n", stderr);
    return 2;
  }
  std::ifstream in(argv[4], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "probe: cannot read %s\n", argv[4]);
    return 2;
  }
  std::ostringstream scenario;
  scenario << in.rdbuf();
  Probe probe;
  probe.repo = argv[1];
  probe.screenshot = argv[3];

  vostrel::shell::Builder builder;
  builder.main_thread_handler([&probe](std::string_view command, const nlohmann::json& args,
                                       vostrel::shell::Responder& reply) {
    if (command == "__probe_calls") {
      std::lock_guard lock(probe.calls_m);
      reply.resolve_json(nlohmann::json(probe.calls).dump());
      return true;
    }
    if (command == "__probe_ticks") {
      auto& meter = probe.meter;
      if (args.is_object() && args.value("start", false)) {
        if (probe.ticker != 0) g_source_remove(probe.ticker);
        meter.restart();
        probe.ticker = meter.start_timer(5);
      }
      meter.tick();  // the gap up to this answer counts too
      const nlohmann::json so_far = {
          {"ticks", meter.ticks()}, {"maxGapMs", meter.max_gap_ms()}, {"maxHeldMs", meter.max_held_ms()}};
      reply.resolve_json(so_far.dump());
      return true;
    }
    if (command == "__probe_report") {
      nlohmann::json out = {{"report", args}};
      std::printf("%s\n", out.dump().c_str());
      std::fflush(stdout);
      probe.status = 0;
      reply.resolve_json("null");
      // Let the page paint what it shows before the screenshot.
      if (!(args.is_object() && args.value("stay", false))) g_timeout_add(700, finish, &probe);
      return true;
    }
    return false;
  });
  builder.command_handler(
      [&probe](std::string_view command, const nlohmann::json& args, vostrel::shell::Responder reply) {
        {
          std::lock_guard lock(probe.calls_m);
          probe.calls.emplace_back(command);
        }
        vostrel::window_driver::answer(command, args, std::move(reply));
      },
      vostrel::command_reads_only);

  const std::string script = "window.__PROBE__ = Object.freeze({ repo: " + json_string(argv[1]) +
                             ", badPath: " + json_string(argv[2]) + " });\n" + kScenarioHelpers + scenario.str();
  return vostrel::window_driver::run("probe", builder, script, [&probe](vostrel::shell::App& app) {
    probe.app = &app;
    g_timeout_add(100, answer_picker, &probe);
    g_timeout_add_seconds(60, give_up, &probe);
  }, probe.status);
}
