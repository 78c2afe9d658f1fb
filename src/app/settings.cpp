/*
 * Fills in the shell context the application is built from: product names and version, identifier,
 * start page, the main window's size and minimum size, the embedded page assets and the icon.
 */
#include "app/settings.hpp"

#include "app/icon.hpp"

namespace vostrel::app {

shell::Context context() {
  shell::Context c;
  shell::Settings& s = c.settings;
  s.product_name = "Vostrel";
  s.version = "0.2.1";
  s.description = "Vostrel \u2014 a time-travel git GUI";
  s.identifier = "app.vostrel.Vostrel";
  s.entry = "index.html";
  s.global_bridge = true;
  s.window = {.label = "main", .title = "Vostrel", .width = 1280, .height = 840, .min_width = 900, .min_height = 600};
  c.assets = shell::embedded_assets();
  // The size passed is the side in pixels, which the pixel array's length is derived from.
  c.icon = {.size = kIconSize, .rgba = kIconRgba};
  return c;
}

}  // namespace vostrel::app
