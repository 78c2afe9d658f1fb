// The commit-graph reader against libgit2's own reading of every commit, in
// each form git writes (one file or a chain of layers, generation 1 or 2),
// and its refusal of an entry whose parent links cannot be trusted, the same
// in every reader of the links.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/git/commit_graph.hpp"
#include "core/git/libgit2.hpp"
#include "fixture.hpp"
#include "history_support.hpp"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using git::CommitGraph;
using testing::chunk_offset;
using testing::grow_random_history;
using testing::open_libgit2;
using testing::remove_graphs;
using testing::Repo;

std::vector<git_oid> all_commits(const Repo& repo) {
  std::vector<git_oid> out;
  std::istringstream lines(repo.git("rev-list --all"));
  for (std::string line; std::getline(lines, line);) {
    git_oid id;
    EXPECT_EQ(git_oid_fromstr(&id, line.c_str()), 0);
    out.push_back(id);
  }
  return out;
}

// Every commit as libgit2 reads it: the graph must hold it with the same
// committer time and parents in order, levels rising from parent to child,
// and each reader of the links (parents, link, links, with_children) must
// tell the same story.
void expect_graph_matches_libgit2(const Repo& repo, const CommitGraph& graph) {
  auto lg = open_libgit2(repo);
  // Older layers of a chain may still hold commits no branch reaches now.
  for (const git_oid& id : all_commits(repo)) EXPECT_NE(graph.find(id), CommitGraph::kAbsent) << git::oid_hex(&id);
  const auto links = graph.links();
  const auto with_children = graph.with_children();
  ASSERT_TRUE(with_children.has_value());
  std::vector<bool> has_child(graph.size(), false);
  ASSERT_EQ(links.size(), graph.size());
  for (std::uint32_t pos = 0; pos < graph.size(); ++pos) {
    const git_oid id = graph.id(pos);
    EXPECT_EQ(graph.find(id), pos);
    auto commit = git::make<git::Commit>(git_commit_lookup, lg.get(), &id);
    ASSERT_TRUE(commit.has_value());
    EXPECT_EQ(graph.commit_time(pos), git_commit_committer(commit->get())->when.time);
    const git_oid tree = graph.tree(pos);
    EXPECT_TRUE(git_oid_equal(&tree, git_commit_tree_id(commit->get())));

    std::vector<std::uint32_t> parents;
    ASSERT_TRUE(graph.parents(pos, parents));
    ASSERT_EQ(parents.size(), git_commit_parentcount(commit->get()));
    for (unsigned i = 0; i < parents.size(); ++i) {
      const git_oid parent = graph.id(parents[i]);
      EXPECT_TRUE(git_oid_equal(&parent, git_commit_parent_id(commit->get(), i)));
      EXPECT_LT(graph.level(parents[i]), graph.level(pos));
      has_child[parents[i]] = true;
    }
    const CommitGraph::Link link = graph.link(pos);
    EXPECT_EQ(link.first, links[pos].first);
    EXPECT_EQ(link.second, links[pos].second);
    EXPECT_EQ(link.level, graph.level(pos));
    EXPECT_EQ(link.first, parents.empty() ? CommitGraph::kNoLink : parents[0]);
    EXPECT_EQ(link.second, parents.size() < 2    ? CommitGraph::kNoLink
                           : parents.size() == 2 ? parents[1]
                                                 : CommitGraph::kMoreLinks);
  }
  for (std::uint32_t pos = 0; pos < graph.size(); ++pos) {
    EXPECT_EQ(((*with_children)[pos >> 6] >> (pos & 63)) & 1U, has_child[pos] ? 1U : 0U) << pos;
  }
}

TEST(CommitGraph, EveryFormGitWritesReadsAsLibgit2ReadsTheCommits) {
  Repo repo;
  std::mt19937 rng(7);
  // Octopus merges among them, so that the extra edges are read too.
  int total = grow_random_history(repo, rng, 0, 400);
  for (const char* version : {"1", "2"}) {
    SCOPED_TRACE(std::string("one file, generation ") + version);
    remove_graphs(repo);
    repo.git(std::string("-c commitGraph.generationVersion=") + version + " commit-graph write --reachable");
    const auto graph = CommitGraph::open(repo / ".git/objects");
    ASSERT_TRUE(graph.has_value());
    expect_graph_matches_libgit2(repo, *graph);
  }
  {
    SCOPED_TRACE("a chain of three layers");
    remove_graphs(repo);
    repo.git("commit-graph write --reachable --split=no-merge");
    total = grow_random_history(repo, rng, total, 150);
    repo.git("commit-graph write --reachable --split=no-merge");
    grow_random_history(repo, rng, total, 150);
    repo.git("commit-graph write --reachable --split=no-merge");
    ASSERT_TRUE(fs::exists(repo / ".git/objects/info/commit-graphs/commit-graph-chain"));
    const auto graph = CommitGraph::open(repo / ".git/objects");
    ASSERT_TRUE(graph.has_value());
    expect_graph_matches_libgit2(repo, *graph);
  }
}

void put_be32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// An entry's links are decoded in one place: a link that cannot be trusted
// must be refused alike by the parent list, the compact links and the pass
// that marks commits with children, or a walk could follow what a count
// refused.
TEST(CommitGraph, UntrustworthyLinksAreRefusedByEveryReader) {
  Repo repo;
  repo.write("a", "1");
  repo.commit_all("root", 1700000000);
  repo.write("a", "2");
  repo.commit_all("middle", 1700000100);
  repo.write("a", "3");
  const std::string head = repo.commit_all("tip", 1700000200);
  repo.git("commit-graph write --reachable");
  const std::string good = testing::read_file(repo / ".git/objects/info/commit-graph");
  auto image = [](const std::string& bytes) { return std::vector<unsigned char>(bytes.begin(), bytes.end()); };
  const auto sound = CommitGraph::from_image(image(good));
  ASSERT_TRUE(sound.has_value());
  git_oid head_id;
  ASSERT_EQ(git_oid_fromstr(&head_id, head.c_str()), 0);
  const std::uint32_t tip = sound->find(head_id);
  ASSERT_NE(tip, CommitGraph::kAbsent);
  std::vector<std::uint32_t> parents;
  ASSERT_TRUE(sound->parents(tip, parents));
  ASSERT_EQ(parents.size(), 1U);
  ASSERT_TRUE(sound->with_children().has_value());

  const std::size_t entry = chunk_offset(good, "CDAT") + std::size_t(tip) * (GIT_OID_RAWSZ + 16) + GIT_OID_RAWSZ;
  const std::uint32_t none = 0x70000000U;
  struct Case {
    const char* name;
    std::uint32_t first;
    std::uint32_t second;
  };
  const Case cases[] = {
      {"a second parent without a first", none, parents[0]},
      {"a first parent outside the graph", sound->size() + 5, none},
      {"a second parent outside the graph", parents[0], sound->size()},
      {"extra edges the file does not hold", parents[0], 0x80000000U | 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    put_be32(bytes, entry, c.first);
    put_be32(bytes, entry + 4, c.second);
    const auto graph = CommitGraph::from_image(image(bytes));
    ASSERT_TRUE(graph.has_value());
    std::vector<std::uint32_t> out;
    EXPECT_FALSE(graph->parents(tip, out));
    const CommitGraph::Link link = graph->link(tip);
    EXPECT_TRUE(link.first == CommitGraph::kBadLink || link.second == CommitGraph::kBadLink ||
                link.second == CommitGraph::kMoreLinks);
    EXPECT_EQ(graph->links()[tip].second, link.second);
    EXPECT_FALSE(graph->with_children().has_value());
  }
}

}  // namespace
}  // namespace vostrel
