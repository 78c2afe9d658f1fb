/*
 * Tests open_repo, which opens a repository from a path and returns a RepoInfo record of root,
 * HEAD, branches and HEAD's walked commits, plus its JSON text. The cases cover an empty
 * repository, JSON output of long commit lists, listing limits and the walk ceiling, merge order
 * and record fields, a detached HEAD with a symbolic branch, fallbacks for bytes that are not
 * valid text, the path forms accepted and refused, and corrupted object stores. Histories are
 * built either with fast-import streams or with ordinary commits through the Repo fixture.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "core/commands/history.hpp"
#include "core/dispatch.hpp"
#include "fixture.hpp"

namespace vostrel {
namespace {

using nlohmann::json;
using testing::quote;
using testing::Repo;
using testing::sh;

// A linear history of `n` empty-tree commits on main, made with fast-import
// so that thousands of commits cost well under a second.
void linear_history(const Repo& repo, int n, long first_time = 1600000000) {
  std::string stream;
  // About 120 bytes of stream per commit, so the string grows without repeated reallocation.
  stream.reserve(static_cast<std::size_t>(n) * 120);
  for (int i = 1; i <= n; ++i) {
    // Times rise by one per commit, so commit n is both the tip and the newest.
    const std::string t = std::to_string(first_time + i);
    stream += "commit refs/heads/main\nmark :" + std::to_string(i) + "\n";
    stream += "committer C <c@example.com> " + t + " +0000\n";
    const std::string msg = "c" + std::to_string(i);
    stream += "data " + std::to_string(msg.size()) + "\n" + msg + "\n";
    if (i > 1) stream += "from :" + std::to_string(i - 1) + "\n";
    stream += "\n";
  }
  repo.write(".git/stream", stream);
  repo.git("fast-import --quiet < .git/stream");
}

RepoInfo open_ok(const std::string& path, std::optional<std::uint64_t> limit = std::nullopt) {
  auto r = open_repo(path, limit);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  // On failure the test is already marked failed. An empty record is returned so later checks
  // report failures instead of reading an absent value.
  return r ? std::move(*r) : RepoInfo{};
}

TEST(OpenRepo, EmptyRepository) {
  Repo repo;
  const RepoInfo info = open_ok(repo.path());
  EXPECT_EQ(info.root, repo.path() + "/");
  EXPECT_EQ(info.head_ref, std::nullopt);
  EXPECT_TRUE(info.branches.empty());
  EXPECT_TRUE(info.commits.empty());
  EXPECT_EQ(info.total_walked, 0u);
  EXPECT_FALSE(info.truncated);
  EXPECT_EQ(to_json_text(info), R"({"root":")" + repo.path() +
                                    R"(/","head_ref":null,"branches":[],"commits":[],"total_walked":0,"truncated":false})");
}

// Long lists are written in two halves on two threads: the text must read
// as one array, in order, whatever the length around the split.
TEST(OpenRepo, RecordTextOfLongLists) {
  for (const std::size_t n : {0, 1, 999, 1000, 1001, 2500}) {
    SCOPED_TRACE(n);
    RepoInfo info;
    info.root = "/r/";
    for (std::size_t i = 0; i < n; ++i) {
      CommitInfo c;
      c.id = std::to_string(i);
      c.short_id = "s";
      c.author = "A \"" + std::to_string(i) + "\"";
      c.email = "a@x";
      c.time = static_cast<std::int64_t>(i);
      c.summary = "line\t" + std::to_string(i);
      // Every third commit gets two parents, so both empty and non-empty parent arrays cross the
      // split. The quote in the author and the tab in the summary check that escaping survives it.
      if (i % 3 == 0) c.parents = {std::to_string(i + 1), std::to_string(i + 2)};
      info.commits.push_back(std::move(c));
    }
    info.total_walked = n;
    const json parsed = json::parse(to_json_text(info));
    ASSERT_EQ(parsed["commits"].size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const json& c = parsed["commits"][i];
      ASSERT_EQ(c["id"], std::to_string(i));
      ASSERT_EQ(c["author"], "A \"" + std::to_string(i) + "\"");
      ASSERT_EQ(c["summary"], "line\t" + std::to_string(i));
      ASSERT_EQ(c["parents"].size(), i % 3 == 0 ? 2U : 0U);
    }
    EXPECT_EQ(parsed["total_walked"], n);
    EXPECT_EQ(parsed["truncated"], false);
  }
}

TEST(OpenRepo, LimitBounds) {
  Repo repo;
  linear_history(repo, 2500);
  struct Case {
    std::optional<std::uint64_t> limit;
    std::size_t listed;
    bool truncated;
  };
  // Without a limit 2000 are listed. A limit of exactly 2500 is the only one below 100000 that
  // clears `truncated`. A limit of 0 lists nothing but still counts as truncated.
  const Case cases[] = {
      {std::nullopt, 2000, true}, {2500, 2500, false}, {2499, 2499, true},
      {100000, 2500, false},      {0, 0, true},        {1, 1, true},
  };
  for (const auto& c : cases) {
    const RepoInfo info = open_ok(repo.path(), c.limit);
    const std::string label = c.limit ? std::to_string(*c.limit) : "none";
    EXPECT_EQ(info.commits.size(), c.listed) << label;
    // total_walked is 2500 whatever the limit, so the walk goes past the listed commits.
    EXPECT_EQ(info.total_walked, 2500u) << label;
    EXPECT_EQ(info.truncated, c.truncated) << label;
    if (!info.commits.empty()) {
      EXPECT_EQ(info.commits.front().summary, "c2500") << label;
      // The list is the newest `listed` commits: with 2499 listed, it ends at c2.
      EXPECT_EQ(info.commits.back().summary, "c" + std::to_string(2500 - c.listed + 1)) << label;
    }
  }
  EXPECT_EQ(effective_history_limit(std::nullopt), 2000u);
  // Requests above 20000 are capped at 20000, while 0 passes through unchanged.
  EXPECT_EQ(effective_history_limit(20001), 20000u);
  EXPECT_EQ(effective_history_limit(0), 0u);
}

TEST(OpenRepo, WalkStopsAtTheCeiling) {
  Repo repo;
  // One commit more than the ceiling, so the walk has to stop early.
  linear_history(repo, static_cast<int>(kWalkCeiling) + 1);
  const RepoInfo info = open_ok(repo.path(), 0);
  EXPECT_EQ(info.total_walked, kWalkCeiling);
  EXPECT_TRUE(info.truncated);
  EXPECT_TRUE(info.commits.empty());

  // The same count when the history is read through a commit-graph.
  repo.git("commit-graph write --reachable");
  const RepoInfo graphed = open_ok(repo.path(), 3);
  EXPECT_EQ(graphed.total_walked, kWalkCeiling);
  EXPECT_TRUE(graphed.truncated);
  ASSERT_EQ(graphed.commits.size(), 3u);
  EXPECT_EQ(graphed.commits[0].id, repo.head());
  // The second commit listed is the first parent of HEAD.
  EXPECT_EQ(graphed.commits[1].id, graphed.commits[0].parents.at(0));
}

TEST(OpenRepo, CommitRecordsMergesAndOrder) {
  Repo repo;
  repo.write("a", "1");
  const std::string root = repo.commit_all("root", 1000);
  repo.git("checkout -q -b side");
  repo.write("b", "side");
  // Times: root 1000, side 3000, main work 5000, and the merge 4000.
  const std::string side = repo.commit_all("side work", 3000);
  repo.git("checkout -q main");
  repo.write("c", "main");
  // A parent committed "later" than its child: topology must still win.
  const std::string main2 = repo.commit_all("main work", 5000);
  sh("GIT_AUTHOR_DATE='@4000 +0000' GIT_COMMITTER_DATE='@4000 +0000' GIT_AUTHOR_NAME=M GIT_AUTHOR_EMAIL=m@x "
     "GIT_COMMITTER_NAME=M GIT_COMMITTER_EMAIL=m@x git merge -q --no-ff side -m 'merge side\n\nbody'",
     repo.path());
  const std::string merge = repo.head();
  repo.git("branch unrelated-tip " + root);
  repo.git("checkout -q --orphan lonely");
  repo.write("z", "z");
  // The orphan commit is the newest of all but cannot be reached from HEAD, so the walk counts 4
  // commits.
  const std::string lonely = repo.commit_all("unreachable", 9000);
  repo.git("checkout -q main");

  const RepoInfo info = open_ok(repo.path());
  ASSERT_EQ(info.commits.size(), 4u);
  EXPECT_EQ(info.total_walked, 4u);
  EXPECT_FALSE(info.truncated);
  EXPECT_EQ(info.head_ref, "main");

  const CommitInfo& m = info.commits[0];
  EXPECT_EQ(m.id, merge);
  // The short id is the first 10 hex digits.
  EXPECT_EQ(m.short_id, merge.substr(0, 10));
  EXPECT_EQ(m.author, "M");
  EXPECT_EQ(m.email, "m@x");
  EXPECT_EQ(m.time, 4000);
  // Only the first line of the message becomes the summary.
  EXPECT_EQ(m.summary, "merge side");
  EXPECT_EQ(m.parents, (std::vector<std::string>{main2, side}));
  // Children before parents, newer first otherwise.
  std::vector<std::string> ids;
  for (const auto& c : info.commits) ids.push_back(c.id);
  // main work (5000) comes before side (3000) because it is newer. Both come after the older
  // merge, and root comes last.
  EXPECT_EQ(ids, (std::vector<std::string>{merge, main2, side, root}));
  EXPECT_TRUE(info.commits.back().parents.empty());
  for (const auto& c : info.commits) {
    EXPECT_EQ(c.id.size(), 40u);
    EXPECT_EQ(c.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }

  // Branches unreachable from HEAD are listed but not walked.
  std::map<std::string, BranchInfo> by_name;
  for (const auto& b : info.branches) by_name[b.name] = b;
  // main, side, unrelated-tip and lonely.
  ASSERT_EQ(by_name.size(), 4u);
  EXPECT_TRUE(by_name["main"].is_head);
  EXPECT_EQ(by_name["main"].target, merge);
  EXPECT_FALSE(by_name["lonely"].is_head);
  EXPECT_EQ(by_name["lonely"].target, lonely);
  EXPECT_EQ(by_name["unrelated-tip"].target, root);

  // The JSON keys and their order.
  const auto j = nlohmann::ordered_json::parse(to_json_text(info));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "head_ref", "branches", "commits", "total_walked", "truncated"}));
  const auto commit_json = nlohmann::ordered_json::parse(to_json_text(info.commits[0]));
  keys.clear();
  for (auto it = commit_json.begin(); it != commit_json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "short_id", "author", "email", "time", "summary", "parents"}));
  const auto branch_json = nlohmann::ordered_json::parse(to_json_text(info.branches[0]));
  keys.clear();
  for (auto it = branch_json.begin(); it != branch_json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "is_head", "target"}));
}

TEST(OpenRepo, DetachedHeadAndSymbolicBranch) {
  Repo repo;
  repo.write("a", "1");
  const std::string first = repo.commit_all("one");
  repo.write("a", "2");
  repo.commit_all("two");
  repo.git("symbolic-ref refs/heads/alias refs/heads/main");
  repo.git("checkout -q --detach " + first);

  const RepoInfo info = open_ok(repo.path());
  // With HEAD detached, head_ref is the literal "HEAD" and the walk starts at the checked-out
  // commit.
  EXPECT_EQ(info.head_ref, "HEAD");
  ASSERT_EQ(info.commits.size(), 1u);
  EXPECT_EQ(info.commits[0].id, first);
  for (const auto& b : info.branches) {
    EXPECT_FALSE(b.is_head) << b.name;
    if (b.name == "alias") {
      // A symbolic branch has no target of its own.
      EXPECT_EQ(b.target, std::nullopt);
    }
  }
}

TEST(OpenRepo, TextFallbacks) {
  Repo repo;
  // fast-import writes the bytes exactly as given.
  auto data = [](const std::string& msg) { return "data " + std::to_string(msg.size()) + "\n" + msg + "\n"; };
  // Commit 1 has an author whose name and email are not UTF-8 and an empty message. Commit 2 has a
  // blank name and email and a subject line that is not UTF-8. Commit 3 has a two-line first
  // paragraph followed by blank lines.
  std::string stream =
      "commit refs/heads/main\nmark :1\n"
      "author \xFF\xFEname <\xFF@example.com> 100 +0200\n"
      "committer C <c@example.com> 100 +0000\n" +
      data("") +
      "\ncommit refs/heads/main\nmark :2\n"
      "author   <> 200 +0000\n"
      "committer C <c@example.com> 200 +0000\n" +
      data("bad \xC3 subject\n\nok\n") +
      "from :1\n\n"
      "commit refs/heads/main\nmark :3\n"
      "author A <a@x> 300 -0500\n"
      "committer C <c@example.com> 300 +0000\n" +
      data("first\nsecond line\n\n\n") +
      "from :2\n\n"
      "reset refs/heads/bad\xFFname\nfrom :1\n\n";
  repo.write(".git/stream", stream);
  repo.git("fast-import --quiet < .git/stream");

  const RepoInfo info = open_ok(repo.path());
  ASSERT_EQ(info.commits.size(), 3u);
  // The lines of the first paragraph are joined with a space, and the trailing blank lines are
  // dropped.
  EXPECT_EQ(info.commits[0].summary, "first second line");
  EXPECT_EQ(info.commits[0].time, 300);  // the offset is dropped
  EXPECT_EQ(info.commits[1].author, "");
  EXPECT_EQ(info.commits[1].email, "");
  // A subject that is not valid UTF-8 is replaced as a whole.
  EXPECT_EQ(info.commits[1].summary, "(no message)");
  // commits[2] is commit 1, the oldest. An author that is not valid text becomes "(unknown)", and
  // its email becomes empty.
  EXPECT_EQ(info.commits[2].author, "(unknown)");
  EXPECT_EQ(info.commits[2].email, "");
  EXPECT_EQ(info.commits[2].summary, "");  // an empty message is valid text
  // The branch whose name is not UTF-8 is left out; main stays.
  ASSERT_EQ(info.branches.size(), 1u);
  EXPECT_EQ(info.branches[0].name, "main");
  // The record is valid JSON all the same.
  EXPECT_TRUE(json::accept(to_json_text(info)));
}

TEST(OpenRepo, PathForms) {
  Repo repo;
  repo.write("dir/sub/file", "x");
  const std::string id = repo.commit_all("one");
  // The repository root, the root with a trailing slash, a subdirectory, the .git directory and a
  // file inside the tree all resolve to the same root, always ending in '/'.
  for (const std::string& p : {repo.path(), repo.path() + "/", repo / "dir/sub", repo / ".git", repo / "dir/sub/file"}) {
    const RepoInfo info = open_ok(p);
    EXPECT_EQ(info.root, repo.path() + "/") << p;
    ASSERT_EQ(info.commits.size(), 1u) << p;
    EXPECT_EQ(info.commits[0].id, id) << p;
  }

  // This fixture is used here only as a directory to clone into.
  Repo bare(false);
  sh("git clone -q --bare " + quote(repo.path()) + " " + quote(bare / "b.git"));
  const RepoInfo b = open_ok(bare / "b.git");
  // For a bare repository the root is the .git directory itself, with a trailing slash.
  EXPECT_EQ(b.root, bare / "b.git/");
  EXPECT_EQ(b.head_ref, "main");
  ASSERT_EQ(b.commits.size(), 1u);

  struct Bad {
    std::string path;
    std::string error;
  };
  const Bad bad[] = {
      {"~", "failed to resolve path '~': No such file or directory"},
      {"", "failed to resolve path '': No such file or directory"},
      {repo / "missing", "failed to resolve path '" + repo.path() + "/missing': No such file or directory"},
      {std::string("a\0b", 3), "data contained a nul byte that could not be represented as a string"},
  };
  for (const auto& c : bad) {
    auto r = open_repo(c.path, std::nullopt);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(OpenRepo, CorruptedHistoryEndsWithAnError) {
  Repo repo;
  repo.write("a", "1");
  const std::string first = repo.commit_all("one");
  repo.write("a", "2");
  repo.commit_all("two");
  // Drop the older commit's object: the walk cannot get past it.
  std::filesystem::remove(repo / (".git/objects/" + first.substr(0, 2) + "/" + first.substr(2)));
  auto r = open_repo(repo.path(), std::nullopt);
  ASSERT_FALSE(r.has_value());
  // The error names the commit the walk could not read.
  EXPECT_NE(r.error().find(first), std::string::npos) << r.error();

  // HEAD pointing at an object that does not exist.
  Repo broken;
  broken.write("a", "1");
  broken.commit_all("one");
  // The branch file is overwritten with a well-formed id that names no object.
  broken.write(".git/refs/heads/main", "0123456789012345678901234567890123456789\n");
  auto b = open_repo(broken.path(), std::nullopt);
  ASSERT_FALSE(b.has_value());
  EXPECT_NE(b.error().find("0123456789012345678901234567890123456789"), std::string::npos) << b.error();
}

}  // namespace
}  // namespace vostrel
