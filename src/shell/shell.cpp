/*
 * Rejects a Context whose identifier is empty, whose window starts below its minimum size, whose
 * icon is missing, or whose page entry is not among the embedded assets, answering with the first
 * problem found.
 */
#include "shell/shell.hpp"

namespace vostrel::shell {

Result<void> validate(const Context& context) {
  const Settings& s = context.settings;
  if (s.identifier.empty()) return fail("the application identifier is empty");
  if (s.window.width < s.window.min_width || s.window.height < s.window.min_height) {
    return fail("the window's initial size is below its minimum size");
  }
  if (context.icon.size <= 0 || context.icon.rgba == nullptr) return fail("the window icon is missing");
  // Asset paths are compared with a leading slash: entry "index.html" matches only an asset at
  // "/index.html".
  const std::string entry = "/" + s.entry;
  for (const EmbeddedAsset& asset : context.assets) {
    if (asset.path == entry) return {};
  }
  return fail("the page entry " + s.entry + " is not among the embedded assets");
}

}  // namespace vostrel::shell
