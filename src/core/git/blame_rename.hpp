#pragma once
// Where git blame looks for a file that its parent commit does not hold under
// the same path: the one file that git's rename detection, limited to that
// destination, pairs it with (exact renames first, then a source of the same
// base name at 75% similarity, then the most similar source at 50%), with
// git's own similarity measure (diffcore-delta), not libgit2's.

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/git/tree_path.hpp"
#include "core/result.hpp"

namespace vostrel::git {

// git's score (0 to 60,000) of how much of `dst` comes from `src`, both
// regular files, as estimate_similarity computes it with a 50% minimum.
int git_similarity(std::string_view src, std::string_view dst);

struct RenameSource {
  std::string path;
  PathEntry entry;
};

// The file of `parent_tree` that `path` (the entry `dst` in `tree`) was
// renamed from, as git blame finds it; nothing when no file qualifies.
Result<std::optional<RenameSource>> blame_rename_source(git_repository* repo, const git_oid& parent_tree,
                                                        const git_oid& tree, const std::string& path,
                                                        const PathEntry& dst);

}  // namespace vostrel::git
