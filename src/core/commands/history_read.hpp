#pragma once
// Reading HEAD's history, shared by open_repo and history_page: the
// commit-graph the order is computed from, the libgit2 walk that stays the
// reference, and the rows of listed commits.

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "core/commands/history.hpp"
#include "core/git/commit_graph.hpp"
#include "core/git/history_order.hpp"
#include "core/result.hpp"

namespace vostrel {

// The graph HEAD's history is ordered from: git's commit-graph, or one built
// in memory from the packs for a long history. nullopt where the libgit2
// walk must answer (a shallow repository, no graph and a short history,
// anything unusual).
struct HistoryGraph {
  std::string objects_dir;
  git_oid head;
  git::CommitGraph graph;
};
std::optional<HistoryGraph> history_graph(git_repository* repo);

// git's own commit-graph file(s) of the repository, where git would read
// them (not shallow, core.commitGraph not off); nothing otherwise.
std::optional<git::CommitGraph> commit_graph_file(git_repository* repo);

// The rows of the listed commits, read straight from the packs where they are
// stored whole and through libgit2 otherwise. nullopt when a commit cannot be
// read or does not hold what `order` says of it (the graph was wrong).
// `held`, when given, holds the raw bytes of listed commits the caller has
// already read (empty where it has not), which are then not read again.
std::optional<std::vector<CommitInfo>> checked_rows(git_repository* repo, const std::string& objects_dir,
                                                    const git::OrderedHistory& order,
                                                    const std::vector<std::string>* held = nullptr);

// The commit's row, read through libgit2.
CommitInfo commit_info(const git_oid* id, git_commit* commit);

// libgit2's walk of HEAD (GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME): at most
// `most` ids, and whether it met another after them.
struct WalkedIds {
  std::vector<git_oid> ids;
  bool more = false;
};
Result<WalkedIds> walk_head(git_repository* repo, std::size_t most);

}  // namespace vostrel
