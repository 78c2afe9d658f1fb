#pragma once
// The window shell: one application with one window showing the embedded page.
// This header is the whole interface the application sees; the Linux backend
// (GTK 3 + WebKitGTK 4.1) lives in shell_gtk.cpp, and another platform is one
// more source file implementing Builder::build.
//
// Start-up follows the builder's order: create the builder, register the
// folder picker, register the command handler, build from the settings, run.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/command_queue.hpp"

namespace vostrel::shell {

struct WindowSettings {
  std::string label;   // "main"
  std::string title;
  int width = 0;       // initial inner size, logical pixels
  int height = 0;
  int min_width = 0;   // minimum inner size
  int min_height = 0;
};

struct Icon {
  int size = 0;                        // square, size x size pixels
  const unsigned char* rgba = nullptr; // size * size * 4 bytes
};

// Everything the application is built from; all of it compiled in. The
// page's content-security policy is the page's own (assets.hpp), so that
// every server of the page sends the same one.
struct Settings {
  std::string product_name;  // the application name GLib and the desktop show
  // Kept for the macOS backend, whose standard application menu shows them in
  // its About panel; on Linux the installed desktop entry carries the
  // description (written from these settings at build time).
  std::string version;
  std::string description;
  std::string identifier;  // reverse-domain application id
  std::string entry;       // the page entry, "index.html"
  bool global_bridge = true;
  WindowSettings window;
};

struct Context {
  Settings settings;
  AssetTable assets;
  Icon icon;
  // Scripts injected after the page's document has loaded, top frame only.
  // The application has none; the window test uses this to drive the page.
  std::vector<std::string> extra_scripts;
};

class App {
 public:
  virtual ~App() = default;
  // Runs the event loop until the window is closed or quit() is called, then
  // stops the command thread (see CommandQueue::stop): a command that writes
  // finishes first; one that only reads may be left running.
  virtual Result<void> run() = 0;
  virtual void quit() = 0;
  // Whether run() left a read-only command running. The process must then end
  // with end_process() rather than return from main.
  virtual bool command_left_running() const = 0;
  // Saves what the window shows as a PNG file (used by the window tests).
  virtual Result<void> save_screenshot(const std::string& png_path) = 0;
};

class Builder {
 public:
  Builder() = default;
  // The native folder picker behind __VOSTREL__.dialog.open.
  Builder& folder_picker() {
    folder_picker_ = true;
    return *this;
  }
  // The commands of the page's invoke, run on the shell's command thread.
  // `reads_only` names the commands that change nothing on disk: closing the
  // window does not wait for them. Every other command that has started
  // finishes before the process ends.
  Builder& command_handler(CommandHandler handler, CommandQueue::ReadsOnly reads_only) {
    handler_ = std::move(handler);
    reads_only_ = std::move(reads_only);
    return *this;
  }
  // Tried first for every invoke, on the main thread, as the message arrives;
  // answers whether it took the call (and answered `reply`). The application
  // has none: test and benchmark drivers use it to watch the window while a
  // command runs.
  using MainThreadHandler =
      std::function<bool(std::string_view command, const nlohmann::json& args, Responder& reply)>;
  Builder& main_thread_handler(MainThreadHandler handler) {
    main_thread_handler_ = std::move(handler);
    return *this;
  }
  // Checks the settings and brings up the platform (without a display this
  // fails); the window itself is created by run(). A command handler is
  // required.
  Result<std::unique_ptr<App>> build(Context context);

 private:
  bool folder_picker_ = false;
  CommandHandler handler_;
  CommandQueue::ReadsOnly reads_only_;
  MainThreadHandler main_thread_handler_;
};

// The scheme and host the page is served from; nothing else may be navigated to.
inline constexpr std::string_view kPageScheme = "vostrel";
inline constexpr std::string_view kPageOrigin = "vostrel://app";

// Common checks of a Context before any backend builds from it.
Result<void> validate(const Context& context);

}  // namespace vostrel::shell
