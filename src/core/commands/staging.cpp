#include "core/commands/staging.hpp"
// Placeholder until the working-tree commands land.
namespace vostrel {
Result<std::string> validate_stage_path(const std::string& p) { return p; }
Result<WorkingStatus> stage_paths(const std::string&, const std::vector<std::string>&) { return fail("stage_paths is not built yet"); }
Result<WorkingStatus> unstage_paths(const std::string&, const std::vector<std::string>&) { return fail("unstage_paths is not built yet"); }
}  // namespace vostrel
