// search_commits against the git command line it stands for, run here on the
// same repository: every mode over a small history with merges, two roots,
// renames, a file turned into a directory, links, a submodule, binary files,
// case and text that is not UTF-8; the same matches however the search is cut
// into calls; changed-path filters that change nothing but the work done.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "core/commands/history_page.hpp"
#include "core/commands/search.hpp"
#include "core/dispatch.hpp"
#include "core/git/bloom.hpp"
#include "fixture.hpp"
#include "history_support.hpp"

namespace vostrel {
namespace {

using testing::lines;
using testing::open_libgit2;
using testing::quote;
using testing::Repo;

// Matches as (place, id).
using Found = std::vector<std::pair<std::uint64_t, std::string>>;

std::vector<std::string> walk_order(const Repo& repo) {
  auto lg = open_libgit2(repo);
  return testing::libgit2_order(lg.get());
}

SearchQuery query_of(SearchMode mode, const std::string& text) {
  auto q = search_query(mode, text);
  EXPECT_TRUE(q.has_value()) << text;
  return q ? *q : SearchQuery{};
}

constexpr SearchPace kUnhurried{std::chrono::hours(1), 512};

// Every match of the history, call after call from place 0 until a call says
// it is done; each call keeps the command's promises.
Found search_all(HistoryPages& pages, const Repo& repo, const SearchQuery& q, std::uint64_t limit,
                 const SearchPace& pace = kUnhurried, SearchStats* stats = nullptr, std::size_t* calls = nullptr) {
  Found found;
  std::uint64_t skip = 0;
  for (std::size_t call = 1; call < 100000; ++call) {
    if (calls != nullptr) *calls = call;
    auto r = search_commits(pages, repo.path(), q, skip, limit, pace, stats);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    if (!r) break;
    EXPECT_LE(r->matches.size(), limit);
    EXPECT_GT(r->searched, skip) << "a call must make progress";
    std::uint64_t last = skip;
    for (const SearchMatch& m : r->matches) {
      EXPECT_GE(m.index, last);
      EXPECT_LT(m.index, r->searched);
      last = m.index + 1;
      found.emplace_back(m.index, m.commit.id);
    }
    // A call cut short by its limit ends right after its last match.
    if (r->matches.size() == limit && !r->done) {
      EXPECT_EQ(r->searched, r->matches.back().index + 1);
    }
    if (r->done) break;
    skip = r->searched;
  }
  return found;
}

// The commits of `order` that git's list holds, with their places.
Found in_order(const std::vector<std::string>& order, const std::vector<std::string>& git_ids) {
  const std::set<std::string> wanted(git_ids.begin(), git_ids.end());
  Found out;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (wanted.count(order[i]) != 0) out.emplace_back(i, order[i]);
  }
  EXPECT_EQ(out.size(), wanted.size()) << "git lists commits outside HEAD's history";
  return out;
}

// git's answer for a query, in HEAD's history order.
Found git_answer(const Repo& repo, const std::vector<std::string>& order, const SearchQuery& q) {
  switch (q.mode) {
    case SearchMode::text:
      // git matches non-ASCII text without regard to case only in a UTF-8 locale.
      return in_order(order, lines(testing::sh("LC_ALL=C.UTF-8 git log --format=%H --regexp-ignore-case "
                                               "--fixed-strings --grep=" + quote(q.text),
                                               repo.path())));
    case SearchMode::author:
      return in_order(order, lines(testing::sh("LC_ALL=C.UTF-8 git log --format=%H --regexp-ignore-case "
                                               "--fixed-strings --author=" + quote(q.text),
                                               repo.path())));
    case SearchMode::id: {
      std::vector<std::string> ids;
      std::string prefix = q.text;
      std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](char c) { return std::tolower(c); });
      for (const std::string& id : lines(repo.git("rev-list HEAD"))) {
        if (id.starts_with(prefix)) ids.push_back(id);
      }
      return in_order(order, ids);
    }
    case SearchMode::path: {
      // Every commit's first-parent diff as git lists it; the path matches
      // a listed file that is it or lies below it.
      std::vector<std::string> components;
      for (std::size_t start = 0; start <= q.text.size();) {
        std::size_t slash = q.text.find('/', start);
        if (slash == std::string::npos) slash = q.text.size();
        if (slash > start) components.push_back(q.text.substr(start, slash - start));
        start = slash + 1;
      }
      std::string wanted;
      for (const std::string& c : components) wanted += (wanted.empty() ? "" : "/") + c;
      std::vector<std::string> ids;
      std::string current;
      bool taken = false;
      for (const std::string& line : lines(repo.git("-c core.quotePath=false log --format=%x01%H --name-only "
                                                    "--diff-merges=first-parent --no-renames HEAD"))) {
        if (line.starts_with("\x01")) {
          current = line.substr(1);
          taken = false;
        } else if (!line.empty() && !taken &&
                   (wanted.empty() || line == wanted || line.starts_with(wanted + "/"))) {
          ids.push_back(current);
          taken = true;
        }
      }
      return in_order(order, ids);
    }
    case SearchMode::content:
      // --diff-merges alone would also print each patch.
      return in_order(order, lines(repo.git("log --format=%H --no-patch --no-renames --diff-merges=first-parent -S " +
                                            quote(q.text))));
  }
  return {};
}

// Commits `git add -A` and commits as the given author.
std::string commit_as(const Repo& repo, const std::string& author, const std::string& message, long when,
                      bool add_all = true) {
  const std::size_t lt = author.find(" <");
  const std::string name = author.substr(0, lt);
  const std::string email = author.substr(lt + 2, author.size() - lt - 3);
  repo.write(".git/search-message", message);
  const std::string date = quote("@" + std::to_string(when) + " +0000");
  if (add_all) repo.git("add -A");
  testing::sh("GIT_AUTHOR_NAME=" + quote(name) + " GIT_AUTHOR_EMAIL=" + quote(email) +
                  " GIT_COMMITTER_NAME=C GIT_COMMITTER_EMAIL=c@example.com GIT_AUTHOR_DATE=" + date +
                  " GIT_COMMITTER_DATE=" + date +
                  " git commit -q --allow-empty --cleanup=verbatim -F .git/search-message",
              repo.path());
  return repo.head();
}

// `git ARGS` as an author of the fixture.
void git_as(const Repo& repo, const std::string& name, const std::string& args) {
  testing::sh("GIT_AUTHOR_NAME=" + quote(name) + " GIT_AUTHOR_EMAIL=m@example.com GIT_COMMITTER_NAME=C "
              "GIT_COMMITTER_EMAIL=c@example.com git " + args,
              repo.path());
}

// A small history holding every case a mode must get right.
void small_history(const Repo& repo) {
  long t = 1700000000;
  repo.write("README.md", "Hello World\nhello again\n");
  repo.write("src/main.c", "int main() { return 0; }\n");
  repo.write("src/lib/util.c", "util\n");
  repo.write("data/blob.bin", std::string("\0\x01needle\0needle\xff", 17));
  repo.write("thing", "needle\n");
  commit_as(repo, "Ada Lovelace <ada@example.com>", "Initial import\n\nSets up the Project.\n", t += 60);
  repo.write("src/lib/util.c", "util\nneedle\n");
  commit_as(repo, "J\xc3\xbcrgen M\xc3\xbcller <JM@Example.DE>",
            "Fix the Parser\n\nThe parser failed on \xc3\x9cn\xc3\xaf" "code input.\n", t += 60);
  repo.git("mv src/main.c src/app.c");
  commit_as(repo, "\xc3\x89LODIE \xce\xa9mega <elodie@example.fr>", "Rename main to app\n", t += 60);

  repo.git("checkout -q -b side");
  repo.write("README.md", "Hello World\nneedle\n");
  commit_as(repo, "bob <BOB@EXAMPLE.COM>", "side: add needle to readme (a.b) [x]\n", t += 60);
  repo.git("checkout -q main");
  repo.write("data/blob.bin", std::string("\0\x01needle\0needle\xffneedle\0", 24));
  commit_as(repo, "Ada Lovelace <ada@example.com>", "Binary update\n", t += 60);
  git_as(repo, "Merger", "merge -q --no-ff side -m \"Merge branch 'side'\"");

  std::filesystem::remove(repo / "thing");
  repo.write("thing/inner.txt", "needle\n");
  commit_as(repo, "Ada Lovelace <ada@example.com>", "Turn thing into a directory\n", t += 60);
  repo.git("update-index --chmod=+x src/app.c");
  git_as(repo, "Ada", "commit -q -m 'Make app executable'");
  testing::sh("ln -s needle/target link", repo.path());
  commit_as(repo, "Ada Lovelace <ada@example.com>", "Add a link\n", t += 60);
  // Written as is: git commit would take the bytes that are not UTF-8 for
  // Latin-1 and convert them.
  repo.write("caf\xc3\xa9/\xc3\xbc.txt", "needle needleneedle\n");
  repo.git("add -A");
  const std::string ident = " " + std::to_string(t += 60) + " +0000\n";
  repo.write(".git/raw-commit", "tree " + lines(repo.git("write-tree")).at(0) + "\nparent " + repo.head() +
                                    "\nauthor Bad \xff Name <bad@example.com>" + ident + "committer C <c@example.com>" +
                                    ident + "\nCaf\xe9 au lait\n\nbody with NEEDLE and <b>markup</b>\n");
  repo.git("update-ref HEAD " + lines(repo.git("hash-object -t commit -w .git/raw-commit")).at(0));
  repo.write("src/app.c", "int main() { return 1; }\n");
  commit_as(repo, "Ada Lovelace <ada@example.com>", "First line ends here\nsecond line starts here\n", t += 60);

  repo.git("checkout -q --orphan other");
  repo.git("rm -rq --cached .");
  testing::sh("git clean -fdq", repo.path());
  repo.write("other/file.txt", "needle\n");
  commit_as(repo, "Olga Other <olga@example.com>", "Other root\n", t += 60);
  repo.git("checkout -q -f main");
  git_as(repo, "Merger", "merge -q --allow-unrelated-histories other -m 'Merge other'");

  commit_as(repo, "Ada Lovelace <ada@example.com>", "empty\n", t += 60);
  repo.git("rm -rq src/lib");
  repo.write("data/blob.bin", std::string("needle", 6));
  commit_as(repo, "Ada Lovelace <ada@example.com>", "Remove lib\n", t += 60);
  // Last: the work tree has no checkout of it, which `git add -A` would take
  // for its deletion.
  const std::string first = lines(repo.git("rev-list --max-parents=0 HEAD")).back();
  repo.git("update-index --add --cacheinfo 160000," + first + ",sub");
  commit_as(repo, "Ada Lovelace <ada@example.com>", "Add submodule\n", t += 60, false);
}

struct Case {
  SearchMode mode;
  std::string query;
};

std::vector<Case> every_mode_cases(const std::vector<std::string>& order) {
  const std::string ten_thousand(10000, 'x');
  std::vector<Case> cases{
      {SearchMode::text, "parser"},
      {SearchMode::text, "PARSER"},
      {SearchMode::text, "\xc3\xbcn\xc3\xaf" "code"},          // "ünïcode", stored as "Ünïcode"
      {SearchMode::text, "\xc3\x9c" "N\xc3\x8f" "CODE"},    // "ÜNÏCODE"
      {SearchMode::text, "project."},
      {SearchMode::text, "(a.b) [x]"},
      {SearchMode::text, "a.b"},
      {SearchMode::text, "<b>markup</b>"},
      {SearchMode::text, "au lait"},
      {SearchMode::text, "needle"},
      {SearchMode::text, "here\nsecond"},                   // git takes either line
      {SearchMode::text, "ends here second"},               // never across a line break
      {SearchMode::text, "merge branch 'SIDE'"},
      {SearchMode::text, ten_thousand},
      {SearchMode::text, "zqxj"},
      {SearchMode::author, "m\xc3\xbcller"},
      {SearchMode::author, "M\xc3\x9cLLER"},
      {SearchMode::author, "jm@example.de"},
      {SearchMode::author, "\xc3\xa9lodie \xcf\x89mega"},   // "élodie ωmega"
      {SearchMode::author, "lovelace <ada@"},
      {SearchMode::author, "Ada Lovelace <ada@example.com>"},
      {SearchMode::author, "<BOB@example.com>"},
      {SearchMode::author, "Bad"},
      {SearchMode::author, "+0000"},                         // the time is not part of it
      {SearchMode::author, "nobody"},
      {SearchMode::id, order.at(3).substr(0, 7)},
      {SearchMode::id, order.at(5)},
      {SearchMode::path, "README.md"},
      {SearchMode::path, "src"},
      {SearchMode::path, "src/"},
      {SearchMode::path, "src/lib"},
      {SearchMode::path, "src/lib/util.c"},
      {SearchMode::path, "src/main.c"},
      {SearchMode::path, "src/app.c"},
      {SearchMode::path, "src/ma"},
      {SearchMode::path, "thing"},
      {SearchMode::path, "thing/inner.txt"},
      {SearchMode::path, "link"},
      {SearchMode::path, "sub"},
      {SearchMode::path, "other"},
      {SearchMode::path, "caf\xc3\xa9"},
      {SearchMode::path, "caf\xc3\xa9/\xc3\xbc.txt"},
      {SearchMode::path, "data/blob.bin"},
      {SearchMode::path, "nowhere/at/all"},
      {SearchMode::content, "needle"},
      {SearchMode::content, "Hello"},
      {SearchMode::content, "hello"},
      {SearchMode::content, "needleneedle"},
      {SearchMode::content, std::string("\x01needle", 7)},
      {SearchMode::content, "needle/target"},
      {SearchMode::content, "Subproject commit"},
      {SearchMode::content, "return"},
      {SearchMode::content, "(0|1)"},
      {SearchMode::content, ten_thousand},
  };
  std::string upper = order.at(3).substr(0, 12);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  cases.push_back({SearchMode::id, upper});
  return cases;
}

std::string describe(const Case& c) {
  static const char* const kNames[] = {"text", "author", "id", "path", "content"};
  return std::string(kNames[static_cast<int>(c.mode)]) + " " + nlohmann::json(c.query.substr(0, 40)).dump();
}

TEST(SearchCommits, EveryModeAnswersAsGitDoes) {
  Repo repo;
  small_history(repo);
  const std::vector<std::string> order = walk_order(repo);
  ASSERT_EQ(order.size(), 16u);
  for (const char* graph : {"", "commit-graph write --reachable --changed-paths"}) {
    SCOPED_TRACE(*graph != 0 ? "with a commit-graph" : "without a commit-graph");
    if (*graph != 0) repo.git(graph);
    HistoryPages pages;
    std::size_t matched = 0;
    for (const Case& c : every_mode_cases(order)) {
      SCOPED_TRACE(describe(c));
      const SearchQuery q = query_of(c.mode, c.query);
      const Found expected = git_answer(repo, order, q);
      EXPECT_EQ(search_all(pages, repo, q, kMaxSearchLimit), expected);
      matched += expected.empty() ? 0 : 1;
    }
    EXPECT_GT(matched, 40u);  // the table is not made of misses
  }
}

// Where the query holds a case git folds in a UTF-8 locale, it does here too
// (and a locale-free comparison would not).
TEST(SearchCommits, CaseIsFoldedBeyondAscii) {
  Repo repo;
  small_history(repo);
  HistoryPages pages;
  const auto matches = [&](SearchMode mode, const std::string& query) {
    return search_all(pages, repo, query_of(mode, query), kMaxSearchLimit).size();
  };
  EXPECT_EQ(matches(SearchMode::author, "m\xc3\xbcller"), 1u);
  EXPECT_EQ(matches(SearchMode::author, "M\xc3\x9cLLER"), 1u);
  EXPECT_EQ(matches(SearchMode::author, "\xc3\xa9lodie \xcf\x89mega"), 1u);
  EXPECT_EQ(matches(SearchMode::text, "\xc3\x9c" "N\xc3\x8f" "CODE"), 1u);
  // Content is matched byte for byte, as -S does.
  EXPECT_EQ(matches(SearchMode::content, "NEEDLE"), 0u);
}

// Text that is not UTF-8 is matched as the page shows it: each undecodable
// sequence is one U+FFFD.
TEST(SearchCommits, TextThatIsNotUtf8IsMatchedAsShown) {
  Repo repo;
  small_history(repo);
  HistoryPages pages;
  const Found message = search_all(pages, repo, query_of(SearchMode::text, "Caf\xef\xbf\xbd au"), 10);
  ASSERT_EQ(message.size(), 1u);
  const Found author = search_all(pages, repo, query_of(SearchMode::author, "bad \xef\xbf\xbd name"), 10);
  EXPECT_EQ(author, message);
}

// However the search is cut into calls (by the limit, or by a budget spent
// after every commit), the matches are the same.
TEST(SearchCommits, ChunkedCallsFindTheSameMatches) {
  Repo repo;
  small_history(repo);
  const std::vector<std::string> order = walk_order(repo);
  for (const char* graph : {"", "commit-graph write --reachable --changed-paths"}) {
    SCOPED_TRACE(*graph != 0 ? "with a commit-graph" : "without a commit-graph");
    if (*graph != 0) repo.git(graph);
    for (const Case& c : {Case{SearchMode::text, "e"}, Case{SearchMode::author, "a"}, Case{SearchMode::path, "src"},
                          Case{SearchMode::content, "needle"}, Case{SearchMode::id, order.at(9).substr(0, 4)}}) {
      SCOPED_TRACE(describe(c));
      const SearchQuery q = query_of(c.mode, c.query);
      HistoryPages whole;
      const Found all = search_all(whole, repo, q, kMaxSearchLimit);
      ASSERT_FALSE(all.empty());
      for (const std::uint64_t limit : {1, 2, 5}) {
        for (const std::size_t stretch : {1, 3, 512}) {
          for (const bool hurried : {false, true}) {
            SCOPED_TRACE("limit " + std::to_string(limit) + " stretch " + std::to_string(stretch) +
                         (hurried ? " no budget" : ""));
            HistoryPages pages;
            const SearchPace pace{hurried ? std::chrono::steady_clock::duration::zero() : std::chrono::hours(1),
                                  stretch};
            SearchStats stats;
            std::size_t calls = 0;
            EXPECT_EQ(search_all(pages, repo, q, limit, pace, &stats, &calls), all);
            EXPECT_EQ(stats.commits, order.size());  // none looked at twice
            // Without a budget, each call looks at one commit.
            if (hurried) {
              EXPECT_EQ(calls, order.size());
            }
          }
        }
      }
    }
  }
}

TEST(SearchCommits, Bounds) {
  Repo repo;
  small_history(repo);
  const std::uint64_t n = walk_order(repo).size();
  HistoryPages pages;
  const SearchQuery every = query_of(SearchMode::path, "/");  // the root: every commit that changes anything
  const Found all = search_all(pages, repo, every, kMaxSearchLimit);
  ASSERT_EQ(all.size(), n - 1);  // all but the empty commit
  struct Step {
    std::uint64_t skip;
    std::uint64_t limit;
    std::size_t matches;
    std::uint64_t searched;
    bool done;
  };
  const std::uint64_t last_match = all.back().first;
  for (const Step& s : {Step{0, 1, 1, all[0].first + 1, false}, Step{0, kMaxSearchLimit, n - 1, n, true},
                        Step{last_match, 1, 1, last_match + 1, last_match + 1 == n}, Step{n - 1, 5, 1, n, true},
                        Step{n, 1, 0, n, true}, Step{n + 1, 1, 0, n, true}, Step{UINT64_MAX, 1, 0, n, true},
                        Step{UINT64_MAX - 1, kMaxSearchLimit, 0, n, true}}) {
    SCOPED_TRACE("skip " + std::to_string(s.skip) + " limit " + std::to_string(s.limit));
    auto r = search_commits(pages, repo.path(), every, s.skip, s.limit, kUnhurried);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->matches.size(), s.matches);
    EXPECT_EQ(r->searched, s.searched);
    EXPECT_EQ(r->done, s.done);
    EXPECT_EQ(r->total, n) << "every answer gives the history's length";
  }

  // An unborn HEAD has nothing to search.
  Repo empty;
  auto r = handle_request("search_commits",
                          {{"path", empty.path()}, {"mode", "text"}, {"query", "x"}, {"skip", 3}, {"limit", 1}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, R"({"matches":[],"searched":0,"done":true,"total":0})");
  auto missing = handle_request("search_commits", {{"path", empty / "missing"},
                                                   {"mode", "text"},
                                                   {"query", "x"},
                                                   {"skip", 0},
                                                   {"limit", 1}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing"), std::string::npos) << missing.error();
}

// The answer's form, and its records: history_page's for the same places.
TEST(SearchCommits, CommandText) {
  Repo repo;
  small_history(repo);
  auto r = handle_request("search_commits",
                          {{"path", repo.path()}, {"mode", "text"}, {"query", "needle"}, {"skip", 0}, {"limit", 1}});
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto j = nlohmann::ordered_json::parse(*r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"matches", "searched", "done", "total"}));
  ASSERT_EQ(j["matches"].size(), 1u);
  const auto& m = j["matches"][0];
  EXPECT_EQ(m.begin().key(), "index");
  const std::uint64_t index = m["index"];
  EXPECT_EQ(j["searched"], index + 1);
  EXPECT_EQ(j["done"], false);
  auto page = handle_request("history_page", {{"path", repo.path()}, {"skip", index}, {"limit", 1}});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(m["commit"].dump(), nlohmann::ordered_json::parse(*page)["commits"][0].dump());
}

// The search shares history_page's walk and follows the repository as it
// does: a moved reference starts a new walk, whose answers are the new
// state's.
TEST(SearchCommits, SharesTheKeptWalkAndFollowsTheRepository) {
  Repo repo;
  small_history(repo);
  HistoryPages pages;
  const SearchQuery q = query_of(SearchMode::content, "needle");
  const auto page = pages.page(repo.path(), 0, 5, false);
  ASSERT_TRUE(page.has_value());
  const Found before = search_all(pages, repo, q, 3);
  EXPECT_EQ(pages.walks(), 1u);
  repo.write("new.txt", "needle\n");
  commit_as(repo, "Ada Lovelace <ada@example.com>", "One more needle\n", 1800000000);
  const Found after = search_all(pages, repo, q, 3);
  EXPECT_EQ(pages.walks(), 2u);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.front(), (std::pair<std::uint64_t, std::string>{0, repo.head()}));
  HistoryPages fresh;
  EXPECT_EQ(search_all(fresh, repo, q, 1), after);
}

// A graph that lies about a matching commit: the call is answered from
// libgit2's walk, with the place history_page gives it. (Commits that do not
// match are taken on the graph's word, as history_page takes the commits
// outside a page.)
TEST(SearchCommits, MatchNotBorneOutByItsCommitIsPlacedByTheWalk) {
  Repo repo;
  const auto [a, b] = testing::merge_of_two(repo);
  ASSERT_EQ(walk_order(repo).at(7), b);
  // The graph gives B the time 600: by it, B comes before A.
  testing::write_graph_with_time(repo, b, 600);

  HistoryPages pages;
  for (const auto& [id, place] : {std::pair<std::string, std::uint64_t>{b, 7}, {a, 7}}) {
    auto r = search_commits(pages, repo.path(), query_of(SearchMode::id, id), 0, 5, kUnhurried);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->matches.size(), 1u);
    EXPECT_EQ(r->matches[0].commit.id, id);
    // B fails its check, so the walk places it; A passes it, and keeps the
    // graph's place.
    EXPECT_EQ(r->matches[0].index, place);
  }
  EXPECT_TRUE(pages.from_graph());
}

// ---------------------------------------------------------------- filters

// Commits on main touching a few of a set of paths (some of them not ASCII),
// and every eighth merging a side commit.
void files_history(const Repo& repo, std::mt19937& rng, int from, int n) {
  const std::string tip = from > 0 ? repo.head() : "";
  const std::vector<std::string> paths{"a/x.txt", "a/y.txt", "a/b/z.txt", "c/w.txt", "top.txt",
                                       "caf\xc3\xa9/\xc3\xbc.txt", "d\xc3\xa9j\xc3\xa0/vu.txt"};
  std::string stream;
  for (int i = from + 1; i <= from + n; ++i) {
    const bool merges = i % 8 == 0;
    const auto change = [&](int k) {
      const std::string& p = paths[std::uniform_int_distribution<std::size_t>(0, paths.size() - 1)(rng)];
      const std::string body = "rev " + std::to_string(i) + "." + std::to_string(k) + "\n";
      return "M 100644 inline " + p + "\ndata " + std::to_string(body.size()) + "\n" + body;
    };
    const std::string when = std::to_string(1600000000 + i * 60);
    if (merges) {
      stream += "commit refs/heads/side\nmark :" + std::to_string(100000 + i) + "\ncommitter C <c@x> " + when +
                " +0000\ndata 4\nside\nfrom " + (i == from + 1 ? tip : ":" + std::to_string(i - 1)) + "\n" + change(0) +
                "\n";
    }
    stream += "commit refs/heads/main\nmark :" + std::to_string(i) + "\ncommitter C <c@x> " + when +
              " +0000\ndata 4\nmain\n";
    // Going on from an earlier import's tip.
    if (i == from + 1 && from > 0) stream += "from " + tip + "\n";
    if (merges) stream += "merge :" + std::to_string(100000 + i) + "\n";
    const int changes = std::uniform_int_distribution<int>(1, 2)(rng);
    for (int k = 0; k < changes; ++k) stream += change(k);
    stream += "\n";
  }
  repo.write(".git/stream", stream);
  repo.git("fast-import --quiet --force < .git/stream");
  repo.git("reset -q --hard main");
}

void set_graph_version(const Repo& repo, std::uint32_t version) {
  std::string bytes = testing::read_file(repo / ".git/objects/info/commit-graph");
  const std::size_t at = testing::chunk_offset(bytes, "BDAT");
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(version >> (24 - 8 * i));
  testing::write_graph_bytes(repo, bytes);
}

// With changed-path filters the answers are those without them (and git's);
// the filters spare the trees of the commits they rule out, except where
// they cannot be trusted.
TEST(SearchCommits, ChangedPathFiltersSpareWorkAndChangeNoAnswer) {
  Repo repo;
  std::mt19937 rng(5);
  // Long enough for a graph to be built from the packs when git's is absent.
  files_history(repo, rng, 0, 1100);
  const std::vector<std::string> order = walk_order(repo);
  const std::vector<std::string> queries{"a", "a/b", "a/b/z.txt", "top.txt", "c/", "caf\xc3\xa9/\xc3\xbc.txt",
                                         "d\xc3\xa9j\xc3\xa0", "nowhere"};
  struct State {
    const char* name;
    std::function<void()> make;
    bool filters_ascii;  // the filters rule out commits for ASCII paths
    bool filters_other;  // and for the others
    bool ascii_only;     // the file serves only ASCII paths right
  };
  const auto write = [&](const std::string& args) {
    testing::remove_graphs(repo);
    if (!args.empty()) repo.git("commit-graph write --reachable " + args);
  };
  const State states[] = {
      {"no commit-graph", [&] { write(""); }, false, false, false},
      {"a commit-graph without filters", [&] { write("--no-progress"); }, false, false, false},
      {"filters (version 1)", [&] { write("--changed-paths"); }, true, false, false},
      // Version 2 hashes as version 1 does for ASCII paths (git 2.39 writes
      // only version 1): the same file marked version 2 serves those alike.
      {"filters marked version 2", [&] { write("--changed-paths"); set_graph_version(repo, 2); }, true, true, true},
      {"filters of an unknown version", [&] { write("--changed-paths"); set_graph_version(repo, 3); }, false, false,
       false},
      {"a layer of a chain with filters", [&] { write("--changed-paths --split=no-merge"); }, true, false, false},
  };
  std::map<std::string, Found> answers;
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    state.make();
    for (const std::string& path : queries) {
      SCOPED_TRACE(path);
      const SearchQuery q = query_of(SearchMode::path, path);
      HistoryPages pages;
      SearchStats stats;
      const Found found = search_all(pages, repo, q, 50, SearchPace{std::chrono::hours(1), 256}, &stats);
      EXPECT_TRUE(pages.from_graph());
      const bool ascii =
          std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (state.ascii_only && !ascii) continue;
      if (answers.count(path) == 0) {
        answers[path] = git_answer(repo, order, q);
        EXPECT_LT(answers[path].size(), order.size());
      }
      EXPECT_EQ(found, answers[path]);
      EXPECT_EQ(stats.commits, order.size());
      EXPECT_EQ(stats.trees_compared + stats.filtered_out, stats.commits);
      const bool filtered = ascii ? state.filters_ascii : state.filters_other;
      if (filtered) {
        // A filter rules out most of the commits that did not touch the path.
        EXPECT_GT(stats.filtered_out, (order.size() - found.size()) / 2);
      } else {
        EXPECT_EQ(stats.filtered_out, 0u);
      }
    }
  }
  // Commits newer than the graph's file have no filter and are compared.
  write("--changed-paths");
  files_history(repo, rng, 1100, 20);
  const std::vector<std::string> longer = walk_order(repo);
  const SearchQuery q = query_of(SearchMode::path, "a/b");
  HistoryPages pages;
  SearchStats stats;
  EXPECT_EQ(search_all(pages, repo, q, kMaxSearchLimit, kUnhurried, &stats), git_answer(repo, longer, q));
  EXPECT_GE(stats.trees_compared, 20u);
  EXPECT_GT(stats.filtered_out, 0u);
}

// git's own checks of its hash (t0095-bloom.sh) and MurmurHash3's published
// values, bytes above 0x7f among them.
TEST(Bloom, Murmur3AsGitHashes) {
  struct Case {
    std::uint32_t seed;
    std::string data;
    std::uint32_t hash;
  };
  for (const Case& c : {Case{0, "", 0}, Case{1, "", 0x514e28b7}, Case{0, "Hello world!", 0x627b0c2c},
                        Case{0, "The quick brown fox jumps over the lazy dog", 0x2e4ff723},
                        Case{0x9747b28c, "Hello, world!", 0x24884cba}, Case{0, "\xff\xff\xff\xff", 0x76293b50},
                        Case{0, "\x21\x43\x65\x87", 0xf55b516b}, Case{0, std::string("\0\0\0\0", 4), 0x2362f9de}}) {
    EXPECT_EQ(git::murmur3(c.seed, c.data), c.hash) << c.data;
  }
}

}  // namespace
}  // namespace vostrel
