#pragma once
// Random histories and the orders the history readers must reproduce, shared
// by the tests of the commit-graph, the graph built from packs and the order.

#include <cstdint>
#include <random>
#include <string>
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

// Byte offset of a chunk in a commit-graph file.
std::size_t chunk_offset(const std::string& bytes, const char* id);

// Removes every commit-graph file of the repository.
void remove_graphs(const Repo& repo);

// libgit2's own walk of HEAD, the order every history reader must reproduce.
std::vector<std::string> libgit2_order(git_repository* repo);

// The first `count` ids of HEAD's history ordered from `graph`; the whole
// history's size in `reachable`.
std::vector<std::string> graph_order(git_repository* repo, const git::CommitGraph& graph, std::size_t count,
                                     std::uint64_t* reachable = nullptr);

}  // namespace vostrel::testing
