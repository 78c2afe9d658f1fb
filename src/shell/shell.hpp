#pragma once
// The window shell: one application with one window showing the embedded page.
// This header is the whole interface the application sees; the Linux backend
// (GTK 3 + WebKitGTK 4.1) lives in shell_gtk.cpp, and another platform is one
// more source file implementing Builder::build.
//
// Start-up follows the builder's order: create the builder, register the
// folder picker, register the command handler, build from the settings, run.

#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"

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

// Everything the application is built from; all of it compiled in.
struct Settings {
  std::string product_name;
  std::string version;
  std::string description;
  std::string identifier;  // reverse-domain application id
  std::string entry;       // the page entry, "index.html"
  std::string csp;         // sent with every response of the page's scheme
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
  // Runs the event loop until the window is closed or quit() is called.
  virtual Result<void> run() = 0;
  virtual void quit() = 0;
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
  Builder& command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  // Checks the settings and brings up the platform (without a display this
  // fails); the window itself is created by run().
  Result<std::unique_ptr<App>> build(Context context);

 private:
  bool folder_picker_ = false;
  CommandHandler handler_;
};

// The scheme and host the page is served from; nothing else may be navigated to.
inline constexpr std::string_view kPageScheme = "vostrel";
inline constexpr std::string_view kPageOrigin = "vostrel://app";

// Common checks of a Context before any backend builds from it.
Result<void> validate(const Context& context);

}  // namespace vostrel::shell
