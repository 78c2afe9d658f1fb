#pragma once
// One path's entry read straight from the index file, without libgit2's
// reading of the whole index (on a 100,000-file tree that reading, with its
// checksum of the whole file, costs several times what git needs to show one
// file's diff). Only the plain case is answered: anything this reader does not
// know for certain (another index version, a split or sparse index, flags
// that change how git treats the entry, a file in conflict) answers "not
// known", and the caller reads the index through libgit2 as before.

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

namespace vostrel::git {

struct IndexEntry {
  bool present = false;  // false: the index holds no entry for the path
  std::uint32_t mode = 0;
  git_oid id{};
};

// The stage-0 entries of `paths` in the index file at `index_file` (in the
// same order), or nothing when this reader cannot say for certain.
std::optional<std::vector<IndexEntry>> read_index_entries(const std::string& index_file,
                                                           const std::vector<std::string>& paths);

// One path's entry, as above.
std::optional<IndexEntry> read_index_entry(const std::string& index_file, const std::string& path);

}  // namespace vostrel::git
