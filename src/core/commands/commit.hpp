#pragma once
// commit: the index recorded as a new commit on HEAD.

#include <string>

#include "core/result.hpp"

namespace vostrel {

// The new commit's id (40 lower-case hexadecimal digits).
Result<std::string> commit(const std::string& path, const std::string& message);

}  // namespace vostrel
