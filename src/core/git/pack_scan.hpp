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
#include "core/git/commit_parse.hpp"

namespace vostrel::git {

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
