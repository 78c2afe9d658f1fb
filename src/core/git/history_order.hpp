#pragma once
// The history of one commit in exactly the order of libgit2 1.5's revision walk
// with GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME, computed from the repository's
// commit-graph instead of by inflating every commit. Commits the graph does not
// hold (made after it was written) are read from the object database.

#include <git2.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/git/commit_graph.hpp"

namespace vostrel::git {

struct OrderedHistory {
  std::vector<git_oid> ids;  // the first `count` commits, newest first
  // What the order was computed from, per listed commit, so a caller reading
  // the commit itself can check the graph told the truth about it.
  std::vector<std::int64_t> times;
  std::vector<std::uint32_t> parent_begin;  // into parent_ids; one extra at the end
  std::vector<git_oid> parent_ids;
  std::uint64_t reachable = 0;  // commits in the whole history
};

// nullopt when the order cannot be computed this way (a commit that cannot be
// read, a graph entry pointing nowhere); the caller then walks with libgit2.
std::optional<OrderedHistory> graph_topological_order(git_repository* repo, const CommitGraph& graph,
                                                      const git_oid& head, std::size_t count);

// A cheap guess at the first `count` commits of that order, from the graph
// alone: the history newest commit time first, as libgit2 collects it. It
// differs from the real order only where a topological constraint or a clock
// skew intervenes, and it can be known before the whole history is counted,
// so the commits it names can be read meanwhile. Commits outside the graph
// end the guess along their line.
std::vector<git_oid> newest_first(const CommitGraph& graph, const git_oid& head, std::size_t count);

}  // namespace vostrel::git
