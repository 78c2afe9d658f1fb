#pragma once
// commit: the index recorded as a new commit on HEAD.

#include <string>

#include "core/result.hpp"

namespace vostrel {

// The new commit's id (40 lower-case hexadecimal digits). With `amend`, the
// new commit replaces HEAD's (as `git commit --amend`): the same parents and
// author, the index as its tree, the committer of now; refused for a merge
// commit and while HEAD has no commit, allowed with nothing newly staged.
Result<std::string> commit(const std::string& path, const std::string& message, bool amend = false);

}  // namespace vostrel
