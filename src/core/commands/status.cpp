#include "core/commands/status.hpp"
// Placeholder until the working-tree commands land.
namespace vostrel {
Result<WorkingStatus> read_working_status(git_repository*) { return fail("repo_status is not built yet"); }
Result<WorkingStatus> repo_status(const std::string&) { return fail("repo_status is not built yet"); }
void write_json(JsonWriter& w, const StatusEntry& e) {
  w.begin_object();
  w.field("path", e.path);
  w.field("state", e.state);
  w.end_object();
}
void write_json(JsonWriter& w, const WorkingStatus&) { w.null(); }
}  // namespace vostrel
