// vostrel-window-probe REPO BAD_PATH SCREENSHOT.png [SCENARIO.js]
//
// The application's own shell, settings and embedded page, plus one injected
// test script that drives the real WebKit page. The built-in script checks the
// bridge and the policy from inside the page, opens BAD_PATH and then REPO
// through the header controls, also through the real folder picker (which
// this program answers), and reports back over the bridge. A SCENARIO file
// replaces it: it runs with `window.__PROBE__` = { repo, badPath } and the
// helpers `$`, `sleep`, `until` and `openProbeRepo` (kScenarioHelpers) in scope, and ends by
// invoking "__probe_report" with its report. The probe prints that report
// as one JSON line, saves a screenshot of the window, and exits; a report
// with "stay": true is printed and the window stays open (the test closes it).
// Checked by the tests in this folder.
//
// The probe's own commands ("__probe_*") are answered on the main thread as
// they arrive, beside the command queue, so a scenario can watch the window
// while a command runs: "__probe_ticks" {"start": true} starts a 5 ms
// main-loop timer, and without it answers {"ticks", "maxGapMs", "maxHeldMs"}
// so far. A gap is the time between two ticks; the held time is the gap less
// what the main thread spent waiting for a processor (the kernel's run-queue
// wait), which is the machine's doing, not the application's: on a busy
// machine the gap can be long while the loop itself was free.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "core/dispatch.hpp"
#include "shell/shell.hpp"

namespace {

constexpr const char* kTestScript = R"JS(
(async () => {
  const $ = (id) => document.getElementById(id);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, cond) => {
    for (let i = 0; i < 800; ++i) { if (cond()) return; await sleep(25); }
    throw 'timed out waiting for ' + what;
  };
  const bridge = window.__VOSTREL__;
  const report = { steps: [] };
  const calls = () => bridge.invoke('__probe_calls', {});
  try {
    report.bridgeFrozen = Object.isFrozen(bridge) && Object.isFrozen(bridge.dialog);
    await until('the page module', () => $('status') && $('status').textContent !== '');
    report.emptyStatus = $('status').textContent;
    report.repoViewHiddenAtStart = $('repo-view').hidden;

    // Policy: an inline script put into the served document must not run.
    window.__inlineRan = false;
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true;';
    document.body.append(inline);
    await sleep(50);
    report.inlineScriptRan = window.__inlineRan;

    // Every response carries the policy, a missing asset is a 404.
    const page = await fetch('/index.html');
    report.indexStatus = page.status;
    report.indexCsp = page.headers.get('content-security-policy');
    const missing = await fetch('/missing.js');
    report.missingStatus = missing.status;
    report.missingCsp = missing.headers.get('content-security-policy');
    try { await fetch('http://127.0.0.1:9/'); report.outsideFetch = 'allowed'; }
    catch { report.outsideFetch = 'refused'; }

    // Bridge errors are bare strings.
    try { await bridge.invoke('no_such_command', {}); } catch (e) { report.unknownCommand = e; }
    try { await bridge.invoke('open_repo', {}); } catch (e) { report.missingArgument = e; }
    try { await bridge.invoke('open_repo', { path: '.', limit: -1 }); } catch (e) { report.badLimit = e; }

    // A failing open.
    $('repo-path').value = BAD_PATH;
    $('open-btn').click();
    await until('the failure', () => $('status').textContent.startsWith('Could not open repository: '));
    report.failedStatus = $('status').textContent;

    // A cancelled folder pick changes nothing.
    $('repo-path').value = 'unchanged';
    report.cancelled = await bridge.dialog.open({ directory: true, multiple: false, title: 'Open a git repository' });
    report.pathAfterCancel = $('repo-path').value;

    // The folder picker: the probe answers with the fixture, the page opens it.
    $('browse-btn').click();
    await until('the repository view', () => !$('repo-view').hidden);
    report.pathAfterPick = $('repo-path').value;
    for (let i = 0; i < 400; ++i) {
      if ((await calls()).includes('repo_status')) break;
      await sleep(25);
    }
    await sleep(100);
    report.statusHiddenWhenShown = $('status').hidden;
    report.workingTreeError = $('wt-error').hidden ? null : $('wt-error').textContent;
    report.repoRoot = $('repo-meta').querySelector('h2') && $('repo-meta').querySelector('h2').textContent;
    report.graphTabSelected = $('tab-graph-btn').getAttribute('aria-selected');
    report.calls = await calls();
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await bridge.invoke('__probe_report', report);
})();
)JS";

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
  // The main-loop timer of __probe_ticks (main thread only).
  guint ticker = 0;
  int ticks = 0;
  std::chrono::steady_clock::time_point last_tick;
  double last_wait_ms = 0;
  double max_gap_ms = 0;
  double max_held_ms = 0;
};

// How long this thread has waited on a run queue, from the kernel's schedstat.
double run_queue_wait_ms() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long run_ns = 0, wait_ns = 0;
  in >> run_ns >> wait_ns;
  return static_cast<double>(wait_ns) / 1e6;
}

gboolean tick(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  const auto now = std::chrono::steady_clock::now();
  const double gap = std::chrono::duration<double, std::milli>(now - probe->last_tick).count();
  const double wait = run_queue_wait_ms();
  if (gap > probe->max_gap_ms) probe->max_gap_ms = gap;
  if (gap - (wait - probe->last_wait_ms) > probe->max_held_ms) probe->max_held_ms = gap - (wait - probe->last_wait_ms);
  probe->last_tick = now;
  probe->last_wait_ms = wait;
  ++probe->ticks;
  return G_SOURCE_CONTINUE;
}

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
  if (argc != 4 && argc != 5) {
    std::fputs("usage: vostrel-window-probe REPO BAD_PATH SCREENSHOT.png [SCENARIO.js]\n", stderr);
    return 2;
  }
  Probe probe;
  probe.repo = argv[1];
  probe.screenshot = argv[3];

  vostrel::shell::Builder builder;
  builder.folder_picker();
  builder.main_thread_handler([&probe](std::string_view command, const nlohmann::json& args,
                                       vostrel::shell::Responder& reply) {
    if (command == "__probe_calls") {
      std::lock_guard lock(probe.calls_m);
      reply.resolve_json(nlohmann::json(probe.calls).dump());
      return true;
    }
    if (command == "__probe_ticks") {
      if (args.is_object() && args.value("start", false)) {
        if (probe.ticker != 0) g_source_remove(probe.ticker);
        probe.ticks = 0;
        probe.max_gap_ms = 0;
        probe.max_held_ms = 0;
        probe.last_tick = std::chrono::steady_clock::now();
        probe.last_wait_ms = run_queue_wait_ms();
        probe.ticker = g_timeout_add(5, tick, &probe);
      }
      tick(&probe);  // the gap up to this answer counts too
      reply.resolve_json(
          nlohmann::json({{"ticks", probe.ticks}, {"maxGapMs", probe.max_gap_ms}, {"maxHeldMs", probe.max_held_ms}})
              .dump());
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
        auto answer = vostrel::handle_request(command, args);
        if (answer) return reply.resolve_json(*answer);
        reply.reject(answer.error());
      },
      vostrel::command_reads_only);

  vostrel::shell::Context context = vostrel::app::context();
  std::string script = kTestScript;
  if (argc == 5) {
    std::ifstream in(argv[4], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "probe: cannot read %s\n", argv[4]);
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    script = "window.__PROBE__ = Object.freeze({ repo: " + json_string(argv[1]) + ", badPath: " +
             json_string(argv[2]) + " });\n" + kScenarioHelpers + text.str();
  } else {
    const std::string marker = "BAD_PATH";
    script.replace(script.find(marker), marker.size(), json_string(argv[2]));
  }
  context.extra_scripts.push_back(std::move(script));

  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "probe: %s\n", app.error().c_str());
    return 1;
  }
  probe.app = app->get();
  g_timeout_add(100, answer_picker, &probe);
  g_timeout_add_seconds(60, give_up, &probe);
  auto ran = (*app)->run();
  if (!ran) {
    std::fprintf(stderr, "probe: %s\n", ran.error().c_str());
    probe.status = 1;
  }
  // As the application does when its window closes during a read.
  if ((*app)->command_left_running()) vostrel::shell::end_process(probe.status);
  return probe.status;
}
