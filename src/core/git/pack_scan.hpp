#pragma once
// A commit-graph for a repository that has none, built in memory from its
// packs: a long history is otherwise read one commit at a time, each read
// waiting for the parse of its child, while the packs can be read front to
// back by two threads at once.

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/git/commit_graph.hpp"

namespace vostrel::git {

// Reads a commit's parents and committer time from its raw bytes exactly as
// libgit2's revision walk reads them, for commits written the way git writes
// them; false for anything else (the caller then leaves the work to libgit2).
bool parse_walk_facts(const unsigned char* data, std::size_t size, std::int64_t& time, std::vector<git_oid>& parents);

// The commit-graph git would write for the history of `head` (levels, times,
// parents), holding every commit reachable from it: the commits stored whole
// in the repository's packs are read on two threads, any other (a loose
// object, a commit stored as a delta) through libgit2. nullopt when the
// history is short (a plain walk is cheaper), or anything is unusual: a pack
// format it does not know, a commit it cannot read or does not parse as git
// writes it, a time the graph format cannot hold. Short: fewer than
// `shortest` commits on the first-parent line.
inline constexpr std::size_t kLongHistory = 1000;
std::optional<CommitGraph> graph_from_packs(git_repository* repo, const std::string& objects_dir, const git_oid& head,
                                            std::size_t shortest = kLongHistory);

}  // namespace vostrel::git
