#pragma once
// stage_paths and unstage_paths: the index changed in memory and written once.

#include <string>
#include <vector>

#include "core/commands/status.hpp"
#include "core/result.hpp"

namespace vostrel {

// The path unchanged, or the refusal message for an absolute, rooted or
// ".."-containing path.
Result<std::string> validate_stage_path(const std::string& path);

Result<WorkingStatus> stage_paths(const std::string& path, const std::vector<std::string>& paths);
Result<WorkingStatus> unstage_paths(const std::string& path, const std::vector<std::string>& paths);

}  // namespace vostrel
