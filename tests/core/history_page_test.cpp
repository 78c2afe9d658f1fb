// history_page must be open_repo's list carried on past its limit: the same
// order and the same records, whatever way the order is computed (a
// commit-graph file, a graph built from the packs, libgit2's walk), and a
// kept walk must answer exactly what a fresh one answers.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <random>

#include "core/commands/history.hpp"
#include "core/commands/history_page.hpp"
#include "core/dispatch.hpp"
#include "core/git/commit_graph.hpp"
#include "fixture.hpp"
#include "history_support.hpp"

namespace vostrel {
namespace {

using testing::grow_random_history;
using testing::libgit2_order;
using testing::line_with_merges;
using testing::lines;
using testing::open_libgit2;
using testing::page_through;
using testing::remove_graphs;
using testing::Repo;

std::vector<std::string> walk_order(const Repo& repo) {
  auto lg = open_libgit2(repo);
  return libgit2_order(lg.get());
}

HistoryPage page_ok(HistoryPages& pages, const Repo& repo, std::uint64_t skip, std::uint64_t limit,
                    bool first_parent = false) {
  auto r = pages.page(repo.path(), skip, limit, first_parent);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? std::move(*r) : HistoryPage{};
}

// Places skip to skip + limit - 1 of `order`, cut to it.
std::vector<std::string> places(const std::vector<std::string>& order, std::size_t skip, std::size_t limit) {
  skip = std::min(skip, order.size());
  return std::vector<std::string>(order.begin() + static_cast<long>(skip),
                                  order.begin() + static_cast<long>(std::min(order.size(), skip + limit)));
}

std::vector<std::string> ids(const HistoryPage& page) {
  std::vector<std::string> out;
  for (const CommitInfo& c : page.commits) out.push_back(c.id);
  return out;
}

// open_repo's record of every commit it lists with the largest limit, by id.
std::map<std::string, std::string> open_repo_records(const Repo& repo) {
  auto info = open_repo(repo.path(), kMaxHistoryLimit);
  EXPECT_TRUE(info.has_value());
  std::map<std::string, std::string> out;
  if (info) {
    for (const CommitInfo& c : info->commits) out[c.id] = to_json_text(c);
  }
  return out;
}

void expect_records_of_open_repo(const HistoryPage& page, const std::map<std::string, std::string>& records) {
  for (const CommitInfo& c : page.commits) {
    const auto it = records.find(c.id);
    ASSERT_NE(it, records.end()) << c.id;
    EXPECT_EQ(to_json_text(c), it->second);
  }
}

// A linear history of `n` commits c1..cn on main, made with fast-import.
void linear_history(const Repo& repo, int n) {
  std::string stream;
  for (int i = 1; i <= n; ++i) {
    const std::string msg = "c" + std::to_string(i);
    stream += "commit refs/heads/main\nmark :" + std::to_string(i) + "\ncommitter C <c@example.com> " +
              std::to_string(1600000000 + i) + " +0000\ndata " + std::to_string(msg.size()) + "\n" + msg + "\n";
    if (i > 1) stream += "from :" + std::to_string(i - 1) + "\n";
    stream += "\n";
  }
  repo.write(".git/stream", stream);
  repo.git("fast-import --quiet < .git/stream");
}

TEST(HistoryPage, PagesCarryOpenReposListOnInEveryGraphForm) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Repo repo;
    int made = grow_random_history(repo, rng, 0, 600);
    struct Form {
      const char* name;
      const char* write;  // nullptr: no graph
    };
    for (const Form& form : {Form{"no graph", nullptr},
                             Form{"generation 1", "-c commitGraph.generationVersion=1 commit-graph write --reachable"},
                             Form{"generation 2", "-c commitGraph.generationVersion=2 commit-graph write --reachable"},
                             Form{"graph older than HEAD", "commit-graph write --reachable"}}) {
      SCOPED_TRACE(form.name);
      remove_graphs(repo);
      if (form.write != nullptr) repo.git(form.write);
      if (std::string(form.name) == "graph older than HEAD") made = grow_random_history(repo, rng, made, 30);

      const std::vector<std::string> order = walk_order(repo);
      ASSERT_GT(order.size(), 100u);
      const auto records = open_repo_records(repo);
      ASSERT_EQ(records.size(), order.size());
      for (const std::uint64_t limit : {7, 128, 1000}) {
        EXPECT_EQ(page_through(repo, limit), order) << "limit " << limit;
      }
      const std::vector<std::string> chain = lines(repo.git("rev-list --first-parent HEAD"));
      ASSERT_LT(chain.size(), order.size());  // merges: the chain is not the history
      EXPECT_EQ(page_through(repo, 13, true), chain);

      // The records are open_repo's: a page equals the same places of its
      // list, and each commit of the chain has its whole parent list.
      HistoryPages pages;
      for (const std::uint64_t skip : {0, 30, 70}) {
        const HistoryPage page = page_ok(pages, repo, skip, 64);
        auto info = open_repo(repo.path(), skip + 64);
        ASSERT_TRUE(info.has_value());
        const std::vector<CommitInfo> same(info->commits.begin() + static_cast<long>(skip), info->commits.end());
        EXPECT_EQ(to_json_text(page), to_json_text(HistoryPage{same, skip + 64 < order.size()}));
        expect_records_of_open_repo(page_ok(pages, repo, skip, 64, true), records);
      }
      EXPECT_EQ(pages.from_graph(), form.write != nullptr);
      EXPECT_EQ(pages.walks(), 1u);
    }
  }
}

// Without a commit-graph file a long history is ordered from a graph built
// from the packs.
TEST(HistoryPage, GraphBuiltFromThePacks) {
  Repo repo;
  std::mt19937 rng(7);
  line_with_merges(repo, 3600, rng);
  const std::vector<std::string> chain = lines(repo.git("rev-list --first-parent HEAD"));
  ASSERT_EQ(chain.size(), 3600u);  // long enough for the packs to be read
  const std::vector<std::string> order = walk_order(repo);

  HistoryPages pages;
  page_ok(pages, repo, 0, 1);
  EXPECT_TRUE(pages.from_graph());
  EXPECT_EQ(page_through(repo, 997), order);
  EXPECT_EQ(page_through(repo, 997, true), chain);
  const HistoryPage deep = page_ok(pages, repo, 3000, 500, true);
  expect_records_of_open_repo(page_ok(pages, repo, 0, 2000), open_repo_records(repo));

  // With git's graph the same pages, record for record.
  repo.git("commit-graph write --reachable");
  HistoryPages graphed;
  EXPECT_EQ(to_json_text(page_ok(graphed, repo, 3000, 500, true)), to_json_text(deep));
}

TEST(HistoryPage, Bounds) {
  Repo long_history;
  linear_history(long_history, 20001);
  Repo graphed;
  linear_history(graphed, 20001);
  graphed.git("commit-graph write --reachable");
  Repo short_history;
  linear_history(short_history, 40);

  struct Case {
    std::uint64_t skip;
    std::uint64_t limit;
  };
  for (const Repo* repo : {&long_history, &graphed, &short_history}) {
    const std::uint64_t n = repo == &short_history ? 40 : 20001;
    SCOPED_TRACE(n);
    const Case cases[] = {{0, 1},     {0, kMaxPageLimit},     {1, kMaxPageLimit}, {n - 2, 1},
                          {n - 1, 5}, {n, 1},                 {n + 1, kMaxPageLimit},
                          {UINT64_MAX, 1}, {UINT64_MAX - 1, kMaxPageLimit}};
    HistoryPages pages;
    for (const bool first_parent : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE("skip " + std::to_string(c.skip) + " limit " + std::to_string(c.limit));
        const HistoryPage page = page_ok(pages, *repo, c.skip, c.limit, first_parent);
        const std::uint64_t listed = c.skip >= n ? 0 : std::min(c.limit, n - c.skip);
        ASSERT_EQ(page.commits.size(), listed);
        EXPECT_EQ(page.truncated, c.skip < n && c.skip + c.limit < n);
        // Place p holds c(n - p): the history is linear, newest first.
        for (std::size_t i = 0; i < page.commits.size(); ++i) {
          ASSERT_EQ(page.commits[i].summary, "c" + std::to_string(n - c.skip - i));
        }
      }
    }
    EXPECT_EQ(pages.from_graph(), repo != &short_history);
    EXPECT_EQ(pages.walks(), 1u);
  }

  // The page after open_repo's list starts where it ends.
  HistoryPages pages;
  auto info = open_repo(long_history.path(), std::nullopt);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(page_ok(pages, long_history, 0, 2000).commits.back().id, info->commits.back().id);
  EXPECT_EQ(page_ok(pages, long_history, 2000, 1).commits.front().id, info->commits.back().parents.at(0));
}

TEST(HistoryPage, EmptyRepository) {
  Repo repo;
  for (const bool first_parent : {false, true}) {
    HistoryPages pages;
    for (const std::uint64_t skip : {0, 5}) {
      EXPECT_EQ(to_json_text(page_ok(pages, repo, skip, 10, first_parent)), R"({"commits":[],"truncated":false})");
    }
  }
  auto r = handle_request("history_page", {{"path", repo.path()}, {"skip", 0}, {"limit", 1}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, R"({"commits":[],"truncated":false})");
}

// Between two pages the repository changes; the next page is the new
// state's, and is what a fresh walk answers.
TEST(HistoryPage, FollowsTheRepositoryBetweenPages) {
  for (const bool with_graph : {false, true}) {
    SCOPED_TRACE(with_graph ? "commit-graph" : "no commit-graph");
    Repo repo;
    std::mt19937 rng(11);
    int made = grow_random_history(repo, rng, 0, 200);
    if (with_graph) repo.git("commit-graph write --reachable");
    Repo other;
    grow_random_history(other, rng, 0, 50);

    HistoryPages pages;
    std::uint64_t walks = 0;
    // Each step changes the repository (or not) and then takes three pages.
    const auto check = [&](const char* step, bool restarts) {
      SCOPED_TRACE(step);
      const std::vector<std::string> order = walk_order(repo);
      for (const std::uint64_t skip : {0, 40, 80}) {
        const HistoryPage page = page_ok(pages, repo, skip, 40);
        HistoryPages fresh;
        EXPECT_EQ(to_json_text(page), to_json_text(page_ok(fresh, repo, skip, 40)));
        EXPECT_EQ(ids(page), places(order, skip, 40));
        EXPECT_EQ(page.truncated, skip + 40 < order.size());
      }
      EXPECT_EQ(pages.walks(), walks += restarts ? 1 : 0);
    };
    check("first pages", true);
    check("nothing moved", false);
    made = grow_random_history(repo, rng, made, 5);  // HEAD moves on, the branches move
    check("HEAD and branches moved", true);
    repo.git("branch new-branch HEAD~2");
    check("a new reference", true);
    repo.git("tag -a -m t new-tag HEAD~3");
    check("a new tag", true);
    repo.git("reset -q --soft HEAD~4");
    check("HEAD moved back", true);
    repo.git("symbolic-ref HEAD refs/heads/b0");
    check("HEAD on another branch", true);
    page_ok(pages, other, 0, 10);
    ++walks;
    check("another repository between", true);
    repo.git("branch -D new-branch");
    check("a reference gone", true);
    EXPECT_EQ(pages.from_graph(), with_graph);
  }
}

// A graph that lies about a commit of a page: that page is the walk's.
// (Graphs that cannot be trusted at all: tests/core/history_order_test.cpp.)
TEST(HistoryPage, PageNotBorneOutByItsCommitsIsTheWalks) {
  Repo repo;
  const auto [a, b] = testing::merge_of_two(repo);
  const std::vector<std::string> order = walk_order(repo);
  ASSERT_EQ(places(order, 6, 2), (std::vector<std::string>{a, b}));

  // The graph gives B the time 600: by it, B comes before A.
  testing::write_graph_with_time(repo, b, 600);
  const auto graph = git::CommitGraph::open(repo / ".git/objects");
  ASSERT_TRUE(graph.has_value());
  auto lg = open_libgit2(repo);
  EXPECT_EQ(places(testing::graph_order(lg.get(), *graph, 8), 6, 2), (std::vector<std::string>{b, a}));

  HistoryPages pages;
  EXPECT_EQ(ids(page_ok(pages, repo, 6, 2)), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(pages.from_graph());
  EXPECT_EQ(page_through(repo, 2), order);
  EXPECT_EQ(ids(page_ok(pages, repo, 4, 2)), places(order, 4, 2));  // taken from the graph again
}

TEST(HistoryPage, UnreadableHistoryFailsAsOpenRepo) {
  Repo repo;
  repo.write("a", "1");
  const std::string first = repo.commit_all("one", 1000);
  repo.write("a", "2");
  repo.commit_all("two", 2000);
  std::filesystem::remove(repo / (".git/objects/" + first.substr(0, 2) + "/" + first.substr(2)));
  auto expected = open_repo(repo.path(), std::nullopt);
  ASSERT_FALSE(expected.has_value());
  HistoryPages pages;
  auto r = pages.page(repo.path(), 1, 1, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), expected.error());
  auto chain = pages.page(repo.path(), 0, 5, true);
  ASSERT_FALSE(chain.has_value());
  EXPECT_NE(chain.error().find(first), std::string::npos) << chain.error();

  auto missing = HistoryPages().page(repo / "missing", 0, 1, false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "failed to resolve path '" + repo.path() + "/missing': No such file or directory");
}

TEST(HistoryPage, CommandText) {
  Repo repo;
  linear_history(repo, 3);
  auto r = handle_request("history_page", {{"path", repo.path()}, {"skip", 1}, {"limit", 1}});
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto j = nlohmann::ordered_json::parse(*r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"commits", "truncated"}));
  ASSERT_EQ(j["commits"].size(), 1u);
  EXPECT_EQ(j["commits"][0]["summary"], "c2");
  EXPECT_EQ(j["truncated"], true);
  auto info = open_repo(repo.path(), 3);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(j["commits"][0].dump(), nlohmann::ordered_json::parse(to_json_text(info->commits[1])).dump());
}

}  // namespace
}  // namespace vostrel
