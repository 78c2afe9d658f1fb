#pragma once
// The history of one commit in exactly the order of libgit2 1.5's revision walk
// with GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME, computed from the repository's
// commit-graph instead of by inflating every commit. Commits the graph does not
// hold (made after it was written) are read from the object database.

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/git/commit_graph.hpp"

namespace vostrel::git {

struct OrderedHistory {
  std::vector<git_oid> ids;  // newest first
  // What the order was computed from, per listed commit, so a caller reading
  // the commit itself can check the graph told the truth about it.
  std::vector<std::int64_t> times;
  std::vector<std::uint32_t> parent_begin;  // into parent_ids; one extra at the end
  std::vector<git_oid> parent_ids;
};

class GraphHistory {
 public:
  // Starts on the history of `head`: reads the commits the graph does not
  // hold, and counts the whole history on a second thread. nullptr when a
  // commit cannot be read; the caller then walks with libgit2, as it does
  // whenever a call below answers nullopt (a graph entry pointing nowhere,
  // levels out of order). `repo` is read here only; `graph` must outlive
  // the history.
  static std::unique_ptr<GraphHistory> start(git_repository* repo, const CommitGraph& graph, const git_oid& head);
  ~GraphHistory();
  GraphHistory(const GraphHistory&) = delete;
  GraphHistory& operator=(const GraphHistory&) = delete;

  // Places `from` to `to` - 1 of the order (fewer where it ends); `more`
  // tells whether commits follow them. The order is sorted as far as asked
  // and kept: a later call goes on from there, so paging through the whole
  // history costs one sort of it.
  std::optional<OrderedHistory> range(std::size_t from, std::size_t to, bool* more = nullptr);
  std::optional<OrderedHistory> first(std::size_t count) { return range(0, count); }

  // The same for the first-parent chain of the tip (its first parent, that
  // one's first parent, and so on), followed as far as asked.
  std::optional<OrderedHistory> first_parents(std::size_t from, std::size_t to, bool* more = nullptr);

  // How many commits the whole history holds; waits for the count.
  std::optional<std::uint64_t> reachable();

  // Whether each commit is the tip or one of its ancestors (with
  // `first_parent`: on the tip's first-parent chain, which is followed to
  // its end and kept); an id naming no such commit answers false. Taken
  // from the count's marks, on the graph's word; nullopt where reachable()
  // is, or the chain cannot be followed.
  std::optional<std::vector<bool>> contains(const std::vector<git_oid>& ids, bool first_parent);

  // How many commits the order listed, once it has listed them all.
  std::optional<std::uint64_t> listed() const;

  // The memory the walk holds, the graph aside.
  std::size_t bytes() const;

 private:
  struct State;
  GraphHistory();
  std::unique_ptr<State> state_;
};

}  // namespace vostrel::git
