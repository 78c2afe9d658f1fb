#pragma once
// Commit objects parsed from their raw bytes exactly as libgit2 1.5 parses
// them, for commits in the form git writes; anything else is declined and
// left to libgit2, so a caller's answer never depends on which one read it.

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::git {

// Parents and committer time as libgit2's revision walk reads them, and the
// root tree when `tree` is given.
bool parse_walk_facts(const unsigned char* data, std::size_t size, std::int64_t& time, std::vector<git_oid>& parents,
                      git_oid* tree = nullptr);

// What a history row shows of a commit, as git_commit_author(),
// git_commit_summary(), git_commit_parent_id() and git_commit_committer()
// give it. The views point into `data`.
struct CommitFields {
  std::string_view author_name;
  std::string_view author_email;
  std::int64_t author_time = 0;
  std::int64_t committer_time = 0;
  std::vector<git_oid> parents;
  std::string summary;
};

// False (and `out` unspecified) for anything but a tree line, parent lines,
// one author and one committer line with their usual fields, any further
// headers, a blank line and a message without NUL bytes.
bool parse_commit_fields(const unsigned char* data, std::size_t size, CommitFields& out);

}  // namespace vostrel::git
