// The window's light or dark decision: the desktop portal's color-scheme
// wins where it states a preference; GTK's own preference stands otherwise.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "shell/appearance_gtk.hpp"

namespace {

using vostrel::shell::prefers_dark;

struct Case {
  std::optional<std::uint32_t> portal;  // nothing: no portal answered
  bool gtk_dark;
  bool dark;
};

TEST(Appearance, PortalPreferenceWinsAndGtkFillsTheGaps) {
  const Case cases[] = {
      {1, false, true},              // portal: dark over a light GTK
      {1, true, true},
      {2, true, false},              // portal: light over a dark GTK
      {2, false, false},
      {0, true, true},               // portal: no preference, GTK decides
      {0, false, false},
      {std::nullopt, true, true},    // no portal at all
      {std::nullopt, false, false},
      {3, true, true},               // a value from a later portal: no preference
      {3, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefers_dark(c.portal, c.gtk_dark), c.dark)
        << "portal " << (c.portal ? std::to_string(*c.portal) : "none") << ", GTK dark " << c.gtk_dark;
  }
}

// The decision is usable at compile time, so it has no hidden inputs.
static_assert(prefers_dark(1, false) && !prefers_dark(2, true) && prefers_dark(std::nullopt, true));

}  // namespace
