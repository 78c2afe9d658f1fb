#pragma once
// The application's settings, all compiled in: names, window, page and policy.

#include "shell/shell.hpp"

namespace vostrel::app {

// Everything the shell builds the application from.
shell::Context context();

}  // namespace vostrel::app
