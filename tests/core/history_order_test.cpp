// The history read through a commit-graph must be libgit2's walk, commit for
// commit: the same list in the same order, ties between equal commit times
// included, whatever graph git wrote, and the libgit2 walk's answer whenever
// the graph cannot be trusted.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/commands/history.hpp"
#include "core/dispatch.hpp"
#include "core/git/commit_graph.hpp"
#include "core/git/history_order.hpp"
#include "core/git/libgit2.hpp"
#include "fixture.hpp"
#include "history_support.hpp"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using testing::chunk_offset;
using testing::graph_entry;
using testing::graph_order;
using testing::grow_random_history;
using testing::libgit2_order;
using testing::open_libgit2;
using testing::remove_graphs;
using testing::Repo;
using testing::write_graph_bytes;

std::string open_repo_text(const Repo& repo, std::uint64_t limit) {
  auto r = handle_request_text("open_repo", R"({"path":")" + repo.path() + R"(","limit":)" + std::to_string(limit) + "}");
  return r ? *r : "error: " + r.error();
}

TEST(HistoryOrder, RandomHistoriesInEveryGraphForm) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Repo repo;
    int made = grow_random_history(repo, rng, 0, 350);
    const std::string objects = repo / ".git/objects";

    // What must come out: libgit2's walk and open_repo, with no graph at all.
    auto lg = open_libgit2(repo);
    const std::vector<std::string> expected = libgit2_order(lg.get());
    ASSERT_GT(expected.size(), 40u);
    const std::string without_graph = open_repo_text(repo, 2000);
    const std::string without_graph_short = open_repo_text(repo, 40);

    struct Form {
      const char* name;
      const char* write;
    };
    for (const Form& form : {Form{"generation 1", "-c commitGraph.generationVersion=1 commit-graph write --reachable"},
                             Form{"generation 2", "-c commitGraph.generationVersion=2 commit-graph write --reachable"},
                             Form{"chain of two layers", nullptr}}) {
      SCOPED_TRACE(form.name);
      remove_graphs(repo);
      if (form.write != nullptr) {
        repo.git(form.write);
        ASSERT_TRUE(fs::exists(repo / ".git/objects/info/commit-graph"));
      } else {
        // A layer for part of the history, then one more for the rest.
        repo.git("branch -f layered HEAD~3");
        testing::sh("git rev-parse layered | git commit-graph write --split=no-merge --stdin-commits", repo.path());
        repo.git("commit-graph write --reachable --split=no-merge");
        std::ifstream chain(repo / ".git/objects/info/commit-graphs/commit-graph-chain");
        std::string line;
        int layers = 0;
        while (std::getline(chain, line)) ++layers;
        ASSERT_EQ(layers, 2);
        repo.git("branch -D layered");
      }
      const auto graph = git::CommitGraph::open(objects);
      ASSERT_TRUE(graph.has_value());
      std::uint64_t reachable = 0;
      EXPECT_EQ(graph_order(lg.get(), *graph, SIZE_MAX, &reachable), expected);
      EXPECT_EQ(reachable, expected.size());
      // A shorter list is the start of the same order.
      EXPECT_EQ(graph_order(lg.get(), *graph, 25), std::vector<std::string>(expected.begin(), expected.begin() + 25));
      EXPECT_EQ(open_repo_text(repo, 2000), without_graph);
      EXPECT_EQ(open_repo_text(repo, 40), without_graph_short);
    }

    // A graph older than the newest commits: those are read from their objects.
    remove_graphs(repo);
    repo.git("commit-graph write --reachable");
    made = grow_random_history(repo, rng, made, 60);
    lg = open_libgit2(repo);
    const std::vector<std::string> grown = libgit2_order(lg.get());
    const auto stale = git::CommitGraph::open(objects);
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(graph_order(lg.get(), *stale, SIZE_MAX), grown);
    const std::string with_stale = open_repo_text(repo, 2000);
    remove_graphs(repo);
    EXPECT_EQ(with_stale, open_repo_text(repo, 2000));
  }
}

TEST(HistoryOrder, UntrustworthyGraphsLeaveTheWalkToLibgit2) {
  Repo repo;
  std::mt19937 rng(42);
  // More listed commits than one thread reads alone.
  grow_random_history(repo, rng, 0, 600);
  const std::string expected = open_repo_text(repo, 2000);
  // Generation 2: libgit2's own walk does not read it, so the answer without
  // our use of the graph is the answer without any graph.
  repo.git("-c commitGraph.generationVersion=2 commit-graph write --reachable");
  const std::string good = testing::read_file(repo / ".git/objects/info/commit-graph");
  const std::size_t data = chunk_offset(good, "CDAT");
  const std::string ids = good.substr(chunk_offset(good, "OIDL"), data - chunk_offset(good, "OIDL"));
  const std::size_t head_entry = graph_entry(good, repo.head());
  const std::size_t head_pos = (head_entry - data) / 36;

  struct Case {
    const char* name;
    std::string bytes;
    bool opens;
    bool pages_hold = true;  // every page is the walk's, not only the one holding HEAD
  };
  std::vector<Case> cases;
  cases.push_back({"truncated", good.substr(0, good.size() / 2), false});
  cases.push_back({"wrong signature", "XGPH" + good.substr(4), false});
  std::string future = good;
  future[4] = 2;
  cases.push_back({"unknown version", future, false});
  std::string far_chunk = good;
  for (int i = 5; i < 8; ++i) far_chunk[8 + 4 + i] = '\x7f';  // first chunk's offset past the end
  cases.push_back({"chunk outside the file", far_chunk, false});
  std::string bad_parent = good;
  for (int i = 0; i < 4; ++i) bad_parent[head_entry + 20 + i] = '\x6f';  // first parent far outside
  cases.push_back({"parent outside the graph", bad_parent, true});
  std::string wrong_time = good;
  wrong_time[head_entry + 35] = static_cast<char>(wrong_time[head_entry + 35] ^ 0x55);
  cases.push_back({"commit time that is not the commit's", wrong_time, true});
  // And one read late in the list, by whichever thread takes that run.
  std::string wrong_late_time = good;
  {
    const std::string all = repo.git("rev-list HEAD");
    const std::size_t oldest = graph_entry(good, all.substr(all.rfind('\n', all.size() - 2) + 1, 40));
    wrong_late_time[oldest + 35] = static_cast<char>(wrong_late_time[oldest + 35] ^ 0x55);
  }
  cases.push_back({"late commit time that is not the commit's", wrong_late_time, true});
  std::string wrong_parent = good;
  // HEAD's first parent replaced by another commit of the graph.
  const auto be32_at = [](const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  const std::uint32_t count = static_cast<std::uint32_t>(ids.size() / 20);
  std::uint32_t other = (be32_at(good, head_entry + 20) + 1) % count;
  if (other == head_pos) other = (other + 1) % count;
  for (int i = 0; i < 4; ++i) wrong_parent[head_entry + 20 + i] = static_cast<char>(other >> (24 - 8 * i));
  // Only HEAD's own page is checked against HEAD: the pages after it follow
  // the link the graph invents, as open_repo takes the graph's word for the
  // commits past its limit.
  cases.push_back({"parent that is not the commit's", wrong_parent, true, false});

  std::string low_level = good;
  // HEAD's level (the top 30 bits before its time) no higher than its parents'.
  for (int i = 0; i < 3; ++i) low_level[head_entry + 28 + i] = 0;
  low_level[head_entry + 31] = static_cast<char>(low_level[head_entry + 31] & 0x03);
  cases.push_back({"levels out of order", low_level, true});
  std::string no_levels = good;
  for (std::size_t e = data; e < data + count * 36; e += 36) {
    for (int i = 0; i < 3; ++i) no_levels[e + 28 + i] = 0;
    no_levels[e + 31] = static_cast<char>(no_levels[e + 31] & 0x03);
  }
  cases.push_back({"no levels at all", no_levels, true});

  const std::vector<std::string> walk_order = [&] {
    auto lg = open_libgit2(repo);
    return libgit2_order(lg.get());
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_graph_bytes(repo, c.bytes);
    EXPECT_EQ(git::CommitGraph::open(repo / ".git/objects").has_value(), c.opens);
    EXPECT_EQ(open_repo_text(repo, 2000), expected);
    // history_page checks each page as open_repo checks its list: the page
    // holding HEAD, whatever the graph says of HEAD, is the walk's.
    const std::vector<std::string> paged = testing::page_through(repo, 150);
    ASSERT_GE(paged.size(), 150u);
    EXPECT_EQ(std::vector<std::string>(paged.begin(), paged.begin() + 150),
              std::vector<std::string>(walk_order.begin(), walk_order.begin() + 150));
    if (c.pages_hold) {
      EXPECT_EQ(paged, walk_order);
    }
  }

  // Switched off in the configuration: not read.
  write_graph_bytes(repo, wrong_time);
  repo.git("config core.commitGraph false");
  EXPECT_EQ(open_repo_text(repo, 2000), expected);
}

// A graph holding exactly HEAD's history (one branch, or every branch
// merged) is counted without visiting it level by level; the links must still
// all be sound.
TEST(HistoryOrder, GraphOfHeadsHistoryAlone) {
  Repo repo;
  std::mt19937 rng(99);
  grow_random_history(repo, rng, 0, 400);
  for (const char* name : {"b0", "b1", "b2", "b3", "b4", "scratch"}) repo.git(std::string("branch -D -q ") + name);
  const std::string expected = open_repo_text(repo, 2000);
  const std::string count = repo.git("rev-list --count HEAD");
  EXPECT_NE(expected.find("\"total_walked\":" + count.substr(0, count.find('\n'))), std::string::npos) << expected;
  const std::string expected_short = open_repo_text(repo, 40);

  for (const char* version : {"1", "2"}) {
    SCOPED_TRACE(std::string("generation version ") + version);
    remove_graphs(repo);
    repo.git(std::string("-c commitGraph.generationVersion=") + version + " commit-graph write --reachable");
    EXPECT_EQ(open_repo_text(repo, 2000), expected);
    EXPECT_EQ(open_repo_text(repo, 40), expected_short);
  }

  // Commits made after the graph was written: the graph's own tip is reached
  // from them, so the whole graph still counts.
  remove_graphs(repo);
  repo.git("-c commitGraph.generationVersion=1 commit-graph write --reachable");
  repo.write("new", "1");
  repo.commit_all("after the graph", 1700000000);
  repo.write("new", "2");
  repo.commit_all("after the graph again", 1700000001);
  const std::string with_graph = open_repo_text(repo, 2000);
  remove_graphs(repo);
  EXPECT_EQ(with_graph, open_repo_text(repo, 2000));
}

// Levels the listing never checks: P (root, time 200), X and Y on it (times
// 300 and 150), M merging them. libgit2 lists M, X, Y: P waits for both its
// children although it is newer than Y. A graph that puts Y on P's level
// would let P out before Y; only the count's check of every link sees it
// when the listing stops early.
TEST(HistoryOrder, LevelsOutOfOrderBelowTheListing) {
  Repo repo;
  const auto commit = [](const char* mark, long when, const std::string& links) {
    return std::string("commit refs/heads/main\nmark :") + mark + "\ncommitter C <c@x> " + std::to_string(when) +
           " +0000\ndata 1\n" + mark + "\n" + links + "\n";
  };
  repo.write(".git/stream", commit("1", 200, "") + "reset refs/heads/main\nfrom :1\n\n" + commit("2", 300, "") +
                                "reset refs/heads/main\nfrom :1\n\n" + commit("3", 150, "") +
                                commit("4", 400, "from :2\nmerge :3\n"));
  repo.git("fast-import --quiet --force < .git/stream");
  const std::string expected = open_repo_text(repo, 3);
  repo.git("-c commitGraph.generationVersion=1 commit-graph write --reachable");
  EXPECT_EQ(open_repo_text(repo, 3), expected);

  const std::string good = testing::read_file(repo / ".git/objects/info/commit-graph");
  std::string bad = good;
  const std::size_t entry = graph_entry(good, repo.git("rev-parse main^2"));
  ASSERT_NE(entry, 0u);
  ASSERT_EQ(static_cast<unsigned char>(bad[entry + 31]) >> 2, 2);  // Y's level
  bad[entry + 31] = static_cast<char>((1 << 2) | (bad[entry + 31] & 0x03));
  write_graph_bytes(repo, bad);
  EXPECT_EQ(open_repo_text(repo, 3), expected);
}

TEST(HistoryOrder, UnreadableListedCommitGivesTheWalksAnswer) {
  Repo repo;
  repo.write("a", "1");
  const std::string first = repo.commit_all("one", 1000);
  repo.write("a", "2");
  repo.commit_all("two", 2000);
  repo.git("-c commitGraph.generationVersion=2 commit-graph write --reachable");
  // The graph still names the commit whose object is gone.
  fs::remove(repo / (".git/objects/" + first.substr(0, 2) + "/" + first.substr(2)));
  const std::string with_graph = open_repo_text(repo, 2000);
  remove_graphs(repo);
  EXPECT_EQ(with_graph, open_repo_text(repo, 2000));
  EXPECT_NE(with_graph.find(first), std::string::npos) << with_graph;
}

}  // namespace
}  // namespace vostrel
