// file_history must list exactly the commits whose first-parent diff changes
// the file, with git's change letters, at their places in open_repo's order;
// with follow, as `git log --follow` goes on under the old name; and the same
// entries however the history is cut into calls.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include "core/commands/file_history.hpp"
#include "core/dispatch.hpp"
#include "core/git/tree_path.hpp"
#include "file_support.hpp"
#include "fixture.hpp"
#include "history_support.hpp"

namespace vostrel {
namespace {

using testing::lines;
using testing::open_libgit2;
using testing::Repo;
using testing::sh;

// One history entry cut down to the fields git's own log can also give; operator< orders by
// commit, then path, then status, so entries can be gathered in a std::set and compared with
// git_changes' sets.
struct Seen {
  std::string commit;
  std::string path;
  std::string status;
  bool operator<(const Seen& o) const {
    return std::tie(commit, path, status) < std::tie(o.commit, o.path, o.status);
  }
  // Defaulted equality lets EXPECT_EQ compare whole vectors of Seen, which checks their order as
  // well.
  bool operator==(const Seen& o) const = default;
};

// Every call from place 0 to the end, `limit` entries and `budget` a call,
// each call going on from the last one's `searched` (and `followed`).
std::vector<FileHistoryEntry> all_calls(const Repo& repo, const std::string& file, bool follow, std::uint64_t limit,
                                        std::chrono::nanoseconds budget, int* calls = nullptr) {
  std::vector<FileHistoryEntry> out;
  std::uint64_t skip = 0;
  std::string name = file;
  // n counts the calls made and is reported through `calls` once a call says done; apart from an
  // error, done is the loop's only exit.
  for (int n = 1;; ++n) {
    auto h = file_history(repo.path(), name, follow, skip, limit, budget);
    // On an error the entries gathered so far are returned, which fails the caller's comparison
    // instead of calling again.
    EXPECT_TRUE(h.has_value()) << (h ? "" : h.error());
    if (!h) return out;
    EXPECT_LE(h->entries.size(), limit);
    // Each call must search at least one commit past skip; a call that made no progress would make
    // this loop repeat forever.
    EXPECT_GT(h->searched, skip);
    EXPECT_EQ(h->followed.has_value(), follow);
    for (auto& e : h->entries) {
      // An entry's index is a place in the whole history, not in this call, and must lie in [skip,
      // searched), the span this call covered.
      EXPECT_GE(e.index, skip);
      EXPECT_LT(e.index, h->searched);
      out.push_back(std::move(e));
    }
    // With follow, the next call goes on under the name this call ended on, so a rename found in
    // one call carries into the next.
    if (follow) name = *h->followed;
    skip = h->searched;
    if (h->done) {
      if (calls != nullptr) *calls = n;
      return out;
    }
  }
}

// Reduces entries to Seen so they compare with git's output, which has no index or commit details.
std::vector<Seen> seen(const std::vector<FileHistoryEntry>& entries) {
  std::vector<Seen> out;
  for (const auto& e : entries) out.push_back(Seen{e.commit.id, e.path, e.status});
  return out;
}

// git's first-parent changes of every commit (no pathspec, so no history
// simplification), without rename detection, by path.
std::map<std::string, std::set<Seen>> git_changes(const Repo& repo) {
  // Each "C <id>" header sets the current commit, and each name-status line after it,
  // "<letter><tab><path>", adds that commit to the path's set; with --no-renames every line names
  // one path and its status is one letter. For example "M\tsrc/a.c" after "C abc" adds Seen{abc,
  // "src/a.c", "M"} under "src/a.c".
  std::map<std::string, std::set<Seen>> out;
  std::string commit;
  for (const std::string& l :
       lines(repo.git("log --format='C %H' --name-status --no-renames --diff-merges=first-parent HEAD"))) {
    // Name-status lines have a tab after their letter, so only commit headers start with "C" and a
    // space.
    if (l.rfind("C ", 0) == 0) {
      commit = l.substr(2);
    } else if (!l.empty()) {
      const std::string path = l.substr(l.find('\t') + 1);
      out[path].insert(Seen{commit, path, l.substr(0, 1)});
    }
  }
  return out;
}

// Three seeds give three random histories of 150 commits, read with no commit-graph, with one, and
// with one holding changed-path filters; every way of reading commits must agree with git.
TEST(FileHistory, EveryFileOfRandomHistoriesAsGit) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Repo repo;
    testing::random_file_history(repo, rng, 150);
    // Commits taken from git's commit-graph, and with its changed-path filters.
    if (seed == 2) repo.git("commit-graph write --reachable");
    if (seed == 3) repo.git("commit-graph write --reachable --changed-paths");
    auto lg = open_libgit2(repo);
    const auto order = testing::libgit2_order(lg.get());
    // place maps each commit id to its position in libgit2's order, the position every entry's
    // index must equal.
    std::map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < order.size(); ++i) place[order[i]] = i;

    // Every path git ever saw changed is checked, including paths later deleted and, since renames
    // are off, those renamed away.
    for (const auto& [path, expected] : git_changes(repo)) {
      SCOPED_TRACE(path);
      // The reference run: the largest limit and a budget no test reaches, which the cut runs
      // below must reproduce.
      const auto whole = all_calls(repo, path, false, kMaxFileHistoryLimit, std::chrono::hours(1));
      const auto mine = seen(whole);
      EXPECT_EQ(std::set<Seen>(mine.begin(), mine.end()), expected);
      // Comparing as sets ignores order and duplicates; the size check then catches an entry
      // listed twice, which the set would fold into one.
      EXPECT_EQ(mine.size(), expected.size());
      for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(whole[i].index, place[whole[i].commit.id]);
        if (i > 0) {
          EXPECT_GT(whole[i].index, whole[i - 1].index);  // newest first
        }
      }
      // Cut into calls of one commit, or of two entries: the same entries.
      int calls = 0;
      // For a single path one commit gives at most one entry, so the limit of 2 never binds here;
      // the zero budget cuts the calls.
      EXPECT_EQ(seen(all_calls(repo, path, false, 2, std::chrono::nanoseconds(0), &calls)), mine);
      // With a zero budget each call is expected to search exactly one commit, so a history of N
      // commits takes N calls.
      EXPECT_EQ(calls, static_cast<int>(order.size()));
      // With time to spare the limit of two cuts the calls instead, each stopping just after its
      // second entry.
      EXPECT_EQ(seen(all_calls(repo, path, false, 2, std::chrono::hours(1))), mine);
      // With follow, nothing older than a rename changes: a path that was
      // never added by a rename or copy reads the same.
      const auto followed = seen(all_calls(repo, path, true, 7, std::chrono::nanoseconds(0)));
      // Only when no entry is a rename or copy must follow give the same list; otherwise the two
      // lists may differ.
      if (std::none_of(followed.begin(), followed.end(), [](const Seen& s) { return s.status == "R" || s.status == "C"; })) {
        EXPECT_EQ(followed, mine);
      }
    }
  }
}

TEST(FileHistory, FollowsAsGitLogFollow) {
  Repo repo;
  // Lets the ln -s below commit a real symbolic link, so the path turns from a file into a link.
  repo.git("config core.symlinks true");
  std::string text;
  // Thirty shared lines keep the renamed and copied contents close to the original in spite of the
  // small edits, so git can pair them.
  for (int i = 0; i < 30; ++i) text += "shared line " + std::to_string(i) + "\n";
  repo.write("first.txt", text);
  repo.write("other.txt", "unrelated\n");
  repo.commit_all("add", 1700000000);
  repo.write("first.txt", text + "more\n");
  repo.commit_all("edit", 1700000100);
  // The file is renamed once unchanged, then moved into dir with an edit in the same commit.
  repo.git("mv first.txt second.txt");
  repo.commit_all("rename", 1700000200);
  sh("mkdir -p dir", repo.path());
  repo.git("mv second.txt dir/third.txt");
  repo.write("dir/third.txt", text + "more\nand more\n");
  repo.commit_all("move with an edit", 1700000300);
  repo.write("dir/third.txt", text + "changed\n");
  // copy.txt takes the content third.txt had before, while third.txt itself changes in the same
  // commit.
  repo.write("dir/copy.txt", text + "more\nand more\n");
  repo.commit_all("copy of the old content, the source changed", 1700000400);
  // After a deletion the old name comes back with unrelated content, then becomes a symlink;
  // other.txt last changes only its mode.
  repo.git("rm -q dir/third.txt");
  repo.commit_all("delete", 1700000500);
  repo.write("dir/third.txt", "a new file of the old name\n");
  repo.commit_all("again", 1700000600);
  repo.git("rm -q dir/third.txt");
  sh("ln -s ../other.txt dir/third.txt", repo.path());
  repo.commit_all("now a link", 1700000700);
  sh("chmod +x other.txt", repo.path());
  repo.commit_all("mode", 1700000800);

  // One file with renames, re-creation and a type change, the copy, and one whose last change is a
  // mode change.
  for (const std::string file : {"dir/third.txt", "dir/copy.txt", "other.txt"}) {
    SCOPED_TRACE(file);
    std::vector<Seen> expected;
    std::string commit;
    for (const std::string& l : lines(repo.git("log --follow --name-status --diff-merges=first-parent "
                                               "--format='C %H' -- " + file))) {
      if (l.rfind("C ", 0) == 0) {
        commit = l.substr(2);
      } else if (!l.empty()) {
        // Rename and copy lines hold two paths, old then new; the text after the last tab is the
        // new one, the name at that commit, and the first character turns a scored status such as
        // R100 into R.
        expected.push_back(Seen{commit, l.substr(l.rfind('\t') + 1), l.substr(0, 1)});
      }
    }
    // An empty parse would let every comparison below pass without checking anything.
    ASSERT_FALSE(expected.empty());
    // One entry a call, a few, or all, each with one commit a call or time to spare: every cut
    // must give git's list in git's order.
    for (const std::uint64_t limit : {1, 3, 2000}) {
      for (const auto budget : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::hours(1))}) {
        EXPECT_EQ(seen(all_calls(repo, file, true, limit, budget)), expected) << "limit " << limit;
      }
    }
  }
  // The copy is followed to its source, and the source's own history goes on.
  const auto copy = seen(all_calls(repo, "dir/copy.txt", true, 2000, std::chrono::hours(1)));
  ASSERT_FALSE(copy.empty());
  // The newest entry is the commit that created the copy, reported as C; the oldest is the first
  // add, under first.txt, reached through the rename chain.
  EXPECT_EQ(copy.front().status, "C");
  EXPECT_EQ(copy.back().path, "first.txt");
}

// TreePaths reads trees and commits raw; what it finds must be what libgit2
// finds, modes normalized as git_tree_entry_filemode() normalizes them.
TEST(FileHistory, TreePathsReadAsLibgit2) {
  // A smaller random history of 40 commits supplies the ordinary trees and commits.
  std::mt19937 rng(11);
  Repo repo;
  testing::random_file_history(repo, rng, 40);
  // A tree with the modes old gits wrote, and a commit pointing at it.
  repo.write(".git/odd-blob", "odd\n");
  const std::string blob = repo.git("hash-object -w .git/odd-blob").substr(0, 40);
  // A raw tree entry is "<mode> <name>", a NUL, then the object id's 20 bytes; 100664 is one of
  // the modes that need the normalization.
  std::string raw = "100664 group-writable";
  raw.push_back('\0');
  // Turns the 40 hex digits of the id into its 20 bytes, two digits a byte.
  for (std::size_t i = 0; i < 40; i += 2) raw.push_back(static_cast<char>(std::stoi(blob.substr(i, 2), nullptr, 16)));
  repo.write(".git/odd-tree", raw);
  // --literally writes the tree without the checks hash-object would otherwise apply to its
  // content.
  const std::string odd = repo.git("hash-object -t tree -w --literally .git/odd-tree").substr(0, 40);
  std::string top = "40000 old-dir";
  top.push_back('\0');
  for (std::size_t i = 0; i < 40; i += 2) top.push_back(static_cast<char>(std::stoi(odd.substr(i, 2), nullptr, 16)));
  repo.write(".git/top-tree", top);
  const std::string top_id = repo.git("hash-object -t tree -w --literally .git/top-tree").substr(0, 40);
  // commit-tree without -p makes a parentless commit no ref points at, so it is left out of a
  // commit-graph built from reachable commits.
  const std::string odd_commit = repo.git("commit-tree -m odd " + top_id).substr(0, 40);

  auto lg = open_libgit2(repo);
  std::vector<std::string> commits = lines(repo.git("rev-list HEAD"));
  commits.push_back(odd_commit);
  // Paths beyond the files of the trees: two directories, the odd tree's file, an absent name and
  // one that runs through a file.
  std::set<std::string> paths{"old-dir/group-writable", "old-dir", "src", "missing", "src/a.c/x"};
  for (const auto& c : commits) {
    for (const auto& p : lines(repo.git("ls-tree -r --name-only " + c))) paths.insert(p);
  }
  // Read raw, and taken from git's commit-graph (which holds all but the odd commit).
  repo.git("commit-graph write --reachable");
  git::Buf objects;
  ASSERT_EQ(git_repository_item_path(objects.out(), lg.get(), GIT_REPOSITORY_ITEM_OBJECTS), 0);
  for (const bool with_graph : {false, true}) {
    SCOPED_TRACE(with_graph ? "from the commit-graph" : "read raw");
    auto graph = with_graph ? git::CommitGraph::open(objects.str()) : std::nullopt;
    ASSERT_EQ(graph.has_value(), with_graph);
    // TreePaths takes the optional graph by move; without one every commit is read raw.
    git::TreePaths trees(lg.get(), std::move(graph));
    for (const auto& c : commits) {
      git_oid id;
      ASSERT_EQ(git_oid_fromstr(&id, c.c_str()), 0);
      // commit() gives the tree id, time and parents, each checked against libgit2's parse of the
      // same commit.
      auto facts = trees.commit(id);
      ASSERT_TRUE(facts.has_value()) << facts.error();
      git_commit* raw_commit = nullptr;
      ASSERT_EQ(git_commit_lookup(&raw_commit, lg.get(), &id), 0);
      const git::Commit commit(raw_commit);
      EXPECT_TRUE(git_oid_equal(&(*facts)->tree, git_commit_tree_id(commit.get())));
      EXPECT_EQ((*facts)->time, git_commit_time(commit.get()));
      ASSERT_EQ((*facts)->parents.size(), git_commit_parentcount(commit.get()));
      git_tree* raw_tree = nullptr;
      ASSERT_EQ(git_commit_tree(&raw_tree, commit.get()), 0);
      const git::Tree tree(raw_tree);
      const git_oid tree_id = (*facts)->tree;
      for (const auto& p : paths) {
        SCOPED_TRACE(c + ":" + p);
        // at() must succeed for every path, absent ones included; its result is compared with
        // theirs by same_entry.
        auto mine = trees.at(tree_id, p);
        ASSERT_TRUE(mine.has_value()) << mine.error();
        git_tree_entry* raw_entry = nullptr;
        std::optional<git::PathEntry> theirs;
        // theirs stays empty when libgit2 finds nothing or finds a tree, and otherwise holds the
        // id with libgit2's normalized filemode.
        if (git_tree_entry_bypath(&raw_entry, tree.get(), p.c_str()) == 0) {
          const git::TreeEntry e(raw_entry);
          if (git_tree_entry_type(e.get()) != GIT_OBJECT_TREE) {
            theirs = git::PathEntry{*git_tree_entry_id(e.get()), git_tree_entry_filemode(e.get())};
          }
        } else {
          // A failed lookup leaves libgit2's last error set; clearing it keeps it out of later
          // error messages.
          git_error_clear();
        }
        EXPECT_TRUE(git::same_entry(*mine, theirs));
      }
      // Parents must come in the same order, since the first parent decides which diff is read.
      for (unsigned i = 0; i < git_commit_parentcount(commit.get()); ++i) {
        EXPECT_TRUE(git_oid_equal(&(*facts)->parents[i], git_commit_parent_id(commit.get(), i)));
      }
    }
  }
}

TEST(FileHistory, SearchedAndDone) {
  Repo repo;
  // Newest first, the history is: place 0 changes f.txt, place 1 only adds g.txt, place 2 adds
  // f.txt.
  repo.write("f.txt", "1\n");
  repo.commit_all("one", 1700000000);
  repo.write("g.txt", "2\n");
  repo.commit_all("two", 1700000100);
  repo.write("f.txt", "3\n");
  const std::string three = repo.commit_all("three", 1700000200);
  // A limit reached stops just after the entry; the end reports the length.
  auto first = file_history(repo.path(), "f.txt", false, 0, 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->entries.size(), 1u);
  EXPECT_EQ(first->entries[0].commit.id, three);
  // Only one commit was looked at, so the next call would start at place 1.
  EXPECT_EQ(first->searched, 1u);
  EXPECT_FALSE(first->done);
  // The entry at the end comes with done.
  auto last = file_history(repo.path(), "f.txt", false, 2, 1);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->entries.size(), 1u);
  EXPECT_TRUE(last->done);
  EXPECT_FALSE(first->followed.has_value());
  // From place 1 the call passes the commit that only adds g.txt, finds the add of f.txt at place
  // 2 and reaches the end with three commits searched.
  auto rest = file_history(repo.path(), "f.txt", false, 1, 5);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->entries.size(), 1u);
  EXPECT_EQ(rest->entries[0].index, 2u);
  EXPECT_EQ(rest->entries[0].status, "A");
  EXPECT_EQ(rest->searched, 3u);
  EXPECT_TRUE(rest->done);
  // A skip past the end gives nothing and reports searched as the history's length, 3, not 10;
  // followed keeps the name asked for.
  auto past = file_history(repo.path(), "f.txt", true, 10, 5);
  ASSERT_TRUE(past.has_value());
  EXPECT_TRUE(past->entries.empty());
  EXPECT_TRUE(past->done);
  EXPECT_EQ(past->searched, 3u);
  EXPECT_EQ(past->followed, std::optional<std::string>("f.txt"));

  // An unborn HEAD has no history; a path that never existed has none either.
  Repo unborn;
  // An unborn HEAD is a success with nothing searched, not an error.
  auto none = file_history(unborn.path(), "f.txt", false, 0, 5);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE(none->done);
  EXPECT_EQ(none->searched, 0u);
  auto never = file_history(repo.path(), "<never>.txt", false, 0, 5);
  ASSERT_TRUE(never.has_value());
  EXPECT_TRUE(never->entries.empty());
  EXPECT_TRUE(never->done);
  // An empty path is refused outright rather than answered with an empty history.
  auto empty = file_history(repo.path(), "", false, 0, 5);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "no file \"\" to follow");

  // The dispatcher takes the same arguments by name and answers in JSON; g.txt changes only in
  // commit two, at place 1.
  auto answer = handle_request("file_history", {{"path", repo.path()}, {"filePath", "g.txt"}, {"follow", true},
                                                 {"skip", 0}, {"limit", 5}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto j = nlohmann::json::parse(*answer);
  EXPECT_EQ(j["entries"][0]["index"], 1);
  EXPECT_EQ(j["entries"][0]["path"], "g.txt");
  EXPECT_EQ(j["entries"][0]["status"], "A");
  EXPECT_EQ(j["entries"][0]["commit"]["summary"], "two");
  EXPECT_EQ(j["searched"], 3);
  EXPECT_EQ(j["done"], true);
  EXPECT_EQ(j["followed"], "g.txt");
}

}  // namespace
}  // namespace vostrel
