#pragma once
// A command's answer: its record, or the one error string the page shows.
// tl::expected is used only with what std::expected also offers.

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace vostrel {

template <class T>
using Result = tl::expected<T, std::string>;

inline tl::unexpected<std::string> fail(std::string text) {
  return tl::unexpected<std::string>(std::move(text));
}

}  // namespace vostrel
