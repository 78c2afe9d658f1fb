#pragma once
// The window follows the desktop's light or dark appearance.
//
// WebKitGTK derives the page's prefers-color-scheme from GTK's settings (the
// application's dark-theme preference, a theme name ending in a dark
// variant). Current desktops keep their dark style elsewhere: the
// freedesktop setting org.freedesktop.appearance color-scheme, served by the
// settings portal over D-Bus, which GTK 3 never reads. DesktopAppearance reads
// it, listens for its changes, and hands each answer to GTK's dark-theme
// preference, which WebKit (and GTK's own dialogs) follow at once. Where no
// portal answers, or it has no preference, GTK's own preference stands.

#include <cstdint>
#include <memory>
#include <optional>

namespace vostrel::shell {

// The values of org.freedesktop.appearance color-scheme.
inline constexpr std::uint32_t kPortalNoPreference = 0;
inline constexpr std::uint32_t kPortalPreferDark = 1;
inline constexpr std::uint32_t kPortalPreferLight = 2;

// Whether the window should be dark, from the portal's answer (nothing when
// no portal answered) and GTK's own preference. Values the portal may add
// later count as no preference.
constexpr bool prefers_dark(std::optional<std::uint32_t> portal_color_scheme, bool gtk_prefers_dark) {
  if (portal_color_scheme == kPortalPreferDark) return true;
  if (portal_color_scheme == kPortalPreferLight) return false;
  return gtk_prefers_dark;
}

class DesktopAppearance {
 public:
  // Starts reading the portal (asynchronously: start-up never waits for the
  // bus) and following its changes until destroyed. Needs GTK initialised.
  DesktopAppearance();
  ~DesktopAppearance();
  DesktopAppearance(const DesktopAppearance&) = delete;
  DesktopAppearance& operator=(const DesktopAppearance&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vostrel::shell
