// in_history must answer what git answers (rev-list HEAD, rev-list
// --first-parent HEAD) whichever way it is computed (libgit2's walk, git's
// commit-graph, one newer than the graph, a graph built from the packs), and
// a kept walk must answer what a fresh one answers.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "core/commands/history_page.hpp"
#include "core/dispatch.hpp"
#include "fixture.hpp"
#include "history_support.hpp"

namespace vostrel {
namespace {

using testing::grow_random_history;
using testing::line_with_merges;
using testing::lines;
using testing::remove_graphs;
using testing::Repo;

// A 40-character prefix is one full hex id, so the cut drops the newline that rev-parse prints
// after it.
std::string rev(const Repo& repo, const std::string& name) {
  return repo.git("rev-parse --verify -q " + name).substr(0, 40);
}

// A string that does not parse fails the test and is named in the message, but its slot stays in
// the vector, so answers still line up with `hex` by index.
std::vector<git_oid> oids(const std::vector<std::string>& hex) {
  std::vector<git_oid> out(hex.size());
  for (std::size_t i = 0; i < hex.size(); ++i) EXPECT_EQ(git_oid_fromstr(&out[i], hex[i].c_str()), 0) << hex[i];
  return out;
}

// The answer of `pages`, checked against a fresh HistoryPages.
std::vector<bool> contains(HistoryPages& pages, const Repo& repo, const std::vector<std::string>& ids,
                           bool first_parent) {
  // One HistoryPages is kept across calls and compared with one made just for this call, so a
  // reused walk must answer exactly as a new one does.
  auto kept = pages.contains(repo.path(), oids(ids), first_parent);
  auto fresh = HistoryPages().contains(repo.path(), oids(ids), first_parent);
  // The message shows the error of whichever call failed: when `kept` succeeded, only `fresh` can
  // be the failing one.
  EXPECT_TRUE(kept && fresh) << (kept ? fresh.error() : kept.error());
  // The empty answer makes the caller's size or equality check fail, so a failed call cannot pass
  // by accident.
  if (!kept || !fresh) return {};
  EXPECT_EQ(kept->contains, fresh->contains);
  // One flag per id asked, in order, with repeated ids answered once each.
  EXPECT_EQ(kept->contains.size(), ids.size());
  return kept->contains;
}

// What git says of each id: in `git rev-list [--first-parent] HEAD` or not.
std::vector<bool> git_answer(const Repo& repo, const std::vector<std::string>& ids, bool first_parent) {
  const std::vector<std::string> listed =
      lines(repo.git(first_parent ? "rev-list --first-parent HEAD" : "rev-list HEAD"));
  // Only commits appear in rev-list, so a tag object, blob, tree or unknown id is never in the set
  // and is answered false.
  const std::set<std::string> in(listed.begin(), listed.end());
  std::vector<bool> out;
  for (const std::string& id : ids) out.push_back(in.count(id) != 0);
  return out;
}

// R - A - B ------- M - C   main (M merges topic; light tags C)
//      \          /
//       T1 - T2 -'          topic (the annotated tag v1 is on T1)
//           B - S1          side, not merged
// `graph_before_merge`: git's commit-graph is written before M and C.
void merge_fixture(const Repo& repo, bool graph_before_merge) {
  repo.write("a", "1");
  repo.commit_all("R", 1000);
  repo.write("a", "2");
  repo.commit_all("A", 2000);
  repo.git("checkout -q -b topic");
  repo.write("t", "1");
  repo.commit_all("T1", 3000);
  // An annotated tag is an object of its own, so its id differs from T1's; asked about directly,
  // it is not a commit of any history.
  repo.git("tag -a -m v1 v1");
  repo.write("t", "2");
  repo.commit_all("T2", 4000);
  repo.git("checkout -q main");
  repo.write("a", "3");
  repo.commit_all("B", 5000);
  repo.git("checkout -q -b side");
  repo.write("s", "1");
  repo.commit_all("S1", 6000);
  repo.git("checkout -q main");
  // With the graph written here, M and C are newer than every commit in the commit-graph.
  if (graph_before_merge) repo.git("commit-graph write --reachable");
  // `--no-commit` lets commit_all make the merge commit M, with topic's tip as its second parent,
  // at the fixed time 7000.
  repo.git("merge -q --no-ff --no-commit topic");
  repo.commit_all("M", 7000);
  repo.write("a", "4");
  repo.commit_all("C", 8000);
  repo.git("tag light");
}

TEST(InHistory, MergesBranchesTagsAndDetachedHeads) {
  // "C again" repeats C's id, so a duplicate id must get its own answer.
  const std::vector<std::string> names{"R", "A", "T1", "T2", "B", "S1", "M", "C",
                                       "v1", "blob", "tree", "unknown", "C again"};
  struct Case {
    const char* head;  // a branch HEAD is put on, or a revision it is detached at
    bool first_parent;
    std::set<std::string> in;
  };
  // Each set is what git lists from that HEAD. For example, detached at v1 with first parent, HEAD
  // peels to T1, whose chain is T1, A, R; main~1^2 is M's second parent, T2.
  const Case cases[] = {
      {"main", false, {"R", "A", "T1", "T2", "B", "M", "C", "C again"}},
      {"main", true, {"R", "A", "B", "M", "C", "C again"}},
      {"light", false, {"R", "A", "T1", "T2", "B", "M", "C", "C again"}},
      {"v1", true, {"R", "A", "T1"}},
      {"topic", false, {"R", "A", "T1", "T2"}},
      {"topic", true, {"R", "A", "T1", "T2"}},
      {"main~1", true, {"R", "A", "B", "M"}},
      {"main~1^2", false, {"R", "A", "T1", "T2"}},
      {"side", false, {"R", "A", "B", "S1"}},
      {"side", true, {"R", "A", "B", "S1"}},
  };
  struct Form {
    const char* name;
    bool graph;
    bool graph_before_merge;
  };
  // The same cases run with no commit-graph, a full one, and one that lacks M and C.
  for (const Form& form : {Form{"no graph", false, false}, Form{"commit-graph", true, false},
                           Form{"graph older than the merge", true, true}}) {
    SCOPED_TRACE(form.name);
    Repo repo;
    merge_fixture(repo, form.graph_before_merge);
    if (form.graph && !form.graph_before_merge) repo.git("commit-graph write --reachable");
    std::map<std::string, std::string> id;
    // main~4 follows first parents C, M, B, A to R; topic~1 is T1, and side is S1.
    for (const auto& [name, expr] : std::map<std::string, std::string>{{"R", "main~4"},
                                                                       {"A", "main~3"},
                                                                       {"B", "main~2"},
                                                                       {"M", "main~1"},
                                                                       {"C", "main"},
                                                                       {"T1", "topic~1"},
                                                                       {"T2", "topic"},
                                                                       {"S1", "side"}}) {
      id[name] = rev(repo, expr);
    }
    // These two checks pin down the fork points the expected sets rely on: side grows from B,
    // topic from A.
    ASSERT_EQ(rev(repo, "side~1"), id["B"]);
    ASSERT_EQ(rev(repo, "topic~2"), id["A"]);
    id["v1"] = rev(repo, "v1");  // the tag object, not its commit
    ASSERT_NE(id["v1"], id["T1"]);
    id["blob"] = rev(repo, "main:a");
    id["tree"] = rev(repo, "main^{tree}");
    id["unknown"] = "0123456789abcdef0123456789abcdef01234567";
    id["C again"] = id["C"];
    std::vector<std::string> ids;
    for (const std::string& n : names) ids.push_back(id[n]);

    // One HistoryPages serves every case, so each case also tests a kept walk after HEAD has
    // moved.
    HistoryPages pages;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("HEAD at ") + c.head + (c.first_parent ? ", first parent" : ""));
      // Only main and side are checked out as branches; tags, topic and revision expressions leave
      // HEAD detached.
      const bool branch = std::string(c.head) == "main" || std::string(c.head) == "side";
      repo.git(std::string(branch ? "checkout -q " : "checkout -q --detach ") + c.head);
      const std::vector<bool> answer = contains(pages, repo, ids, c.first_parent);
      ASSERT_EQ(answer.size(), names.size());
      for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(answer[i], c.in.count(names[i]) != 0) << names[i];
      EXPECT_EQ(answer, git_answer(repo, ids, c.first_parent));
      // A graph older than the merge still counts as answering from the graph.
      EXPECT_EQ(pages.from_graph(), form.graph);
    }
  }
}

// Every commit of random histories (branches left unmerged, merges of up to
// five parents, equal times) against git, in every form the graph takes.
TEST(InHistory, AgreesWithGitOnEveryCommit) {
  struct Form {
    const char* name;
    const char* write;  // nullptr: no graph
  };
  // Each seed gives the generator a different but repeatable random history.
  for (unsigned seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Repo repo;
    int made = grow_random_history(repo, rng, 0, 600);
    for (const Form& form : {Form{"no graph", nullptr},
                             Form{"generation 1", "-c commitGraph.generationVersion=1 commit-graph write --reachable"},
                             Form{"generation 2", "-c commitGraph.generationVersion=2 commit-graph write --reachable"},
                             Form{"graph older than HEAD", "commit-graph write --reachable"}}) {
      SCOPED_TRACE(form.name);
      // Every form starts from a repository without a commit-graph, so one form's graph cannot
      // leak into the next.
      remove_graphs(repo);
      if (form.write != nullptr) repo.git(form.write);
      // The new commits are made after the graph was written, so HEAD's newest commits are missing
      // from it.
      if (std::string(form.name) == "graph older than HEAD") made = grow_random_history(repo, rng, made, 30);
      std::vector<std::string> ids = lines(repo.git("rev-list --all"));
      // A tree id is never in history, whatever HEAD is.
      ids.push_back(rev(repo, "HEAD^{tree}"));
      const std::vector<bool> expected = git_answer(repo, ids, false);
      // More than 20 false answers means the unmerged branches really test the negative side, not
      // only the commits HEAD reaches.
      ASSERT_GT(std::count(expected.begin(), expected.end(), false), 20);  // unmerged branches
      // A new HistoryPages for each form, so from_graph reflects only this form's graph.
      HistoryPages pages;
      EXPECT_EQ(contains(pages, repo, ids, false), expected);
      EXPECT_EQ(contains(pages, repo, ids, true), git_answer(repo, ids, true));
      EXPECT_EQ(pages.from_graph(), form.write != nullptr);
    }
  }

  // A long history without a commit-graph: the graph built from the packs.
  Repo repo;
  std::mt19937 rng(3);
  line_with_merges(repo, 1100, rng);
  // A branch from 40 commits back gets one commit that main never reaches.
  repo.git("checkout -q -b unmerged main~40");
  repo.commit_all("unmerged");
  repo.git("checkout -q main");
  const std::vector<std::string> ids = lines(repo.git("rev-list --all"));
  HistoryPages pages;
  EXPECT_EQ(contains(pages, repo, ids, false), git_answer(repo, ids, false));
  // No commit-graph file was written, yet the answer comes from a graph, the one built from the
  // packs.
  EXPECT_TRUE(pages.from_graph());
  EXPECT_EQ(contains(pages, repo, ids, true), git_answer(repo, ids, true));
}

// Between two calls the repository changes; the next answer is the new
// state's, shared with history_page's kept walk.
TEST(InHistory, FollowsTheRepositoryBetweenCalls) {
  for (const bool with_graph : {false, true}) {
    SCOPED_TRACE(with_graph ? "commit-graph" : "no commit-graph");
    Repo repo;
    std::mt19937 rng(5);
    int made = grow_random_history(repo, rng, 0, 200);
    if (with_graph) repo.git("commit-graph write --reachable");

    // A single HistoryPages lives through every step, so each step tests whether the kept walk is
    // reused or restarted.
    HistoryPages pages;
    std::uint64_t walks = 0;
    // `restarts` tells whether this step must have started a new walk; `walks` holds the expected
    // running count.
    const auto check = [&](const char* step, bool restarts) {
      SCOPED_TRACE(step);
      const std::vector<std::string> ids = lines(repo.git("rev-list --all"));
      for (const bool first_parent : {false, true}) {
        EXPECT_EQ(contains(pages, repo, ids, first_parent), git_answer(repo, ids, first_parent));
      }
      // A page read right after `contains` must use the walk `contains` left, so it adds no walk
      // of its own to the count.
      ASSERT_TRUE(pages.page(repo.path(), 0, 10, false).has_value());  // the same kept walk
      EXPECT_EQ(pages.walks(), walks += restarts ? 1 : 0);
    };
    check("first call", true);
    check("nothing moved", false);
    // A soft reset moves HEAD and its branch back three commits without touching the work tree.
    repo.git("reset -q --soft HEAD~3");
    check("HEAD moved back", true);
    made = grow_random_history(repo, rng, made, 5);
    check("HEAD and branches moved on", true);
    repo.git("checkout -q --detach b2");
    check("HEAD detached on another branch's commit", true);
    // HEAD stays where it is, but a different branch moving still starts a new walk.
    repo.git("branch -f b3 b4");
    check("another branch moved", true);
    EXPECT_EQ(pages.from_graph(), with_graph);
  }
}

TEST(InHistory, UnbornHeadAnswersFalse) {
  Repo other;
  other.write("a", "1");
  // These ids are commits of another repository, unknown to the two below.
  const std::vector<std::string> ids{other.commit_all("one", 1000), other.commit_all("two", 2000)};

  Repo empty;
  Repo orphan;  // commits, but HEAD on a branch not made yet
  orphan.write("a", "1");
  const std::string made = orphan.commit_all("one", 1000);
  // After an orphan checkout, HEAD names a branch that has no commit yet, although the repository
  // still holds "one".
  orphan.git("checkout -q --orphan fresh");
  for (const Repo* repo : {&empty, &orphan}) {
    for (const bool first_parent : {false, true}) {
      HistoryPages pages;
      EXPECT_EQ(contains(pages, *repo, ids, first_parent), std::vector<bool>(2, false));
      // A commit present in the repository is still false, because an unborn HEAD has no history.
      EXPECT_EQ(contains(pages, *repo, {made}, first_parent), std::vector<bool>{false});
      // An empty request gives an empty answer, not an error.
      EXPECT_EQ(contains(pages, *repo, {}, first_parent), std::vector<bool>{});
    }
  }
}

TEST(InHistory, UnreadableHistoryFailsAsHistoryPage) {
  Repo repo;
  repo.write("a", "1");
  const std::string first = repo.commit_all("one", 1000);
  repo.write("a", "2");
  const std::string second = repo.commit_all("two", 2000);
  // Deleting the first commit's loose object leaves the second commit pointing at a parent that
  // cannot be read.
  std::filesystem::remove(repo / (".git/objects/" + first.substr(0, 2) + "/" + first.substr(2)));
  for (const bool first_parent : {false, true}) {
    auto page = HistoryPages().page(repo.path(), 0, 5, first_parent);
    ASSERT_FALSE(page.has_value());
    auto r = HistoryPages().contains(repo.path(), oids({second}), first_parent);
    ASSERT_FALSE(r.has_value());
    // `contains` must fail with exactly the text `page` gives for the same broken history.
    EXPECT_EQ(r.error(), page.error());
  }
}

TEST(InHistory, CommandText) {
  Repo repo;
  merge_fixture(repo, false);
  // "side" here is topic's tip, T2, which main reaches only through M's second parent.
  const std::string side = rev(repo, "topic");
  const std::string root = rev(repo, "main~4");
  const std::string merge = rev(repo, "main");
  const auto answer = [&](nlohmann::json args) {
    args["path"] = repo.path();
    auto r = handle_request("in_history", args);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : std::string();
  };
  // Upper-case hex must be read as the same id, as the true answer below shows.
  std::string upper = side;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const nlohmann::json ids{side, root, upper, merge};
  EXPECT_EQ(answer({{"ids", ids}}), R"({"contains":[true,true,true,true]})");
  // A null `first_parent` is taken as false, and an unknown key such as "extra" is ignored.
  EXPECT_EQ(answer({{"ids", ids}, {"first_parent", nullptr}}), R"({"contains":[true,true,true,true]})");
  EXPECT_EQ(answer({{"ids", ids}, {"first_parent", false}, {"extra", 1}}), R"({"contains":[true,true,true,true]})");
  // On the first-parent chain C, M, B, A, R, topic's T2 is absent, so both of its spellings are
  // false.
  EXPECT_EQ(answer({{"ids", ids}, {"first_parent", true}}), R"({"contains":[false,true,false,true]})");
  EXPECT_EQ(answer({{"ids", nlohmann::json::array()}}), R"({"contains":[]})");

  // The most ids taken at once.
  const nlohmann::json many(kMaxInHistoryIds, side);
  const auto flags = nlohmann::json::parse(answer({{"ids", many}, {"first_parent", true}}))["contains"];
  ASSERT_EQ(flags.size(), kMaxInHistoryIds);
  EXPECT_EQ(std::count(flags.begin(), flags.end(), false), static_cast<long>(kMaxInHistoryIds));
}

}  // namespace
}  // namespace vostrel
