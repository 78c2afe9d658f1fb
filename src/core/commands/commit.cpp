#include "core/commands/commit.hpp"
// Placeholder until the working-tree commands land.
namespace vostrel {
Result<std::string> commit(const std::string&, const std::string&) { return fail("commit is not built yet"); }
}  // namespace vostrel
