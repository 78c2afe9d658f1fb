// Vostrel: one window showing the embedded page, which drives the core's
// commands over the bridge. Takes no arguments and reads no settings: all of
// them are compiled in (app/settings.cpp).

#include <cstdio>
#include <string>

#include "app/settings.hpp"
#include "core/dispatch.hpp"
#include "shell/shell.hpp"

namespace {

int fatal(const std::string& reason) {
  std::fprintf(stderr, "error while running Vostrel: %s\n", reason.c_str());
  return 1;
}

// The dispatcher answers every name: its own commands, and "Command {} not
// found" for the rest. Commands run here, on the shell's command thread, one
// at a time.
void handle_command(std::string_view command, const nlohmann::json& args, vostrel::shell::Responder reply) {
  auto answer = vostrel::handle_request(command, args);
  if (answer) {
    reply.resolve_json(*answer);
  } else {
    reply.reject(answer.error());
  }
}

}  // namespace

int main() {
  vostrel::shell::Builder builder;          // 1. the application builder
  builder.folder_picker();                  // 2. the folder-picker plugin
  // 3. the command handler; closing the window waits for a command that writes
  builder.command_handler(handle_command, vostrel::command_reads_only);
  auto app = builder.build(vostrel::app::context());  // 4. settings, assets, icon
  if (!app) return fatal(app.error());
  auto ran = (*app)->run();                 // 5-6. window, page, event loop
  const int status = ran ? 0 : fatal(ran.error());
  // A read still running when the window closed has nothing to save; ending
  // here keeps the libraries from being torn down under it.
  if ((*app)->command_left_running()) vostrel::shell::end_process(status);
  return status;
}
