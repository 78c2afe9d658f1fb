#pragma once
// Random histories and the orders the history readers must reproduce, shared
// by the tests of the commit-graph, the graph built from packs and the order.

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/git/commit_graph.hpp"
#include "core/git/libgit2.hpp"
#include "fixture.hpp"

namespace vostrel::testing {

// Appends `count` commits to a random history with fast-import: each takes
// one to four parents among the commits made so far (or none: a new root),
// and a commit time from a narrow range, so that equal times are common and
// parents are often newer than their children. Branches b0..b4 and main point
// at random commits; main is HEAD. Returns the number of commits so far.
int grow_random_history(const Repo& repo, std::mt19937& rng, int existing, int count);

// The lines of a command's output.
std::vector<std::string> lines(const std::string& text);

// A first-parent line of `n` commits on main, every third merging a side
// commit forked a few commits back; commit times step back now and then.
void line_with_merges(const Repo& repo, int n, std::mt19937& rng);

// Byte offset of a chunk in a commit-graph file.
std::size_t chunk_offset(const std::string& bytes, const char* id);

// Removes every commit-graph file of the repository.
void remove_graphs(const Repo& repo);

// Replaces the repository's commit-graph file with `bytes`.
void write_graph_bytes(const Repo& repo, const std::string& bytes);

// Byte offset of a commit's entry in the commit data of a commit-graph file;
// 0 (and a failure) when the file does not hold it.
std::size_t graph_entry(const std::string& bytes, const std::string& id);

// base, A (time 500) and B (400) on it, M merging them, five more on M: the
// walk lists A before B, at places 6 and 7. Returns A and B.
std::pair<std::string, std::string> merge_of_two(const Repo& repo);

// Writes the commit-graph with the commit's time replaced: a graph that
// lies about it.
void write_graph_with_time(const Repo& repo, const std::string& id, std::uint32_t time);

// libgit2's own walk of HEAD, the order every history reader must reproduce.
std::vector<std::string> libgit2_order(git_repository* repo);

// Pages through HEAD's history (or its first-parent chain) with one
// HistoryPages, `limit` commits a page, checking that each page is what a
// fresh HistoryPages answers and that `truncated` is set on all but the last;
// returns the ids in page order.
std::vector<std::string> page_through(const Repo& repo, std::uint64_t limit, bool first_parent = false);

// The first `count` ids of HEAD's history ordered from `graph`; the whole
// history's size in `reachable`.
std::vector<std::string> graph_order(git_repository* repo, const git::CommitGraph& graph, std::size_t count,
                                     std::uint64_t* reachable = nullptr);

}  // namespace vostrel::testing
