/*
 * Tests repo_status: its four lists (staged, unstaged, untracked, conflicted), the clean flag and
 * the operation in progress, checked on temporary repositories built with git commands. Most tests
 * compare the result with a hand-written expectation in libgit2's path order. Where possible they
 * also compare it with git's own porcelain output, parsed by lists_from_git. Both sides of that
 * second check are put through sorted, so only content is compared, not order. The Failures test
 * pins the exact error text for a path outside any repository, a bare repository, a corrupt index
 * and a dangling branch ref.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/commands/status.hpp"
#include "core/dispatch.hpp"
#include "core/git/libgit2.hpp"
#include "fixture.hpp"
#include "worktree_support.hpp"

namespace vostrel {
namespace {

using testing::Entries;
using testing::pairs;
using testing::Repo;
using testing::sh;
using testing::status_of;

// The four lists in the order WorkingStatus and expect_lists use them; each entry is a (path,
// state) pair.
struct Lists {
  Entries staged, unstaged, untracked, conflicted;
};

// Takes its argument by value and sorts each list of that copy, so the caller's Lists keeps its
// order.
Lists sorted(Lists l) {
  for (Entries* e : {&l.staged, &l.unstaged, &l.untracked, &l.conflicted}) std::sort(e->begin(), e->end());
  return l;
}

// Keeps only path and state of each entry, the form lists_from_git produces.
Lists lists_of(const WorkingStatus& s) {
  return {pairs(s.staged), pairs(s.unstaged), pairs(s.untracked), pairs(s.conflicted)};
}

// The same four lists as git's own porcelain reports them.
Lists lists_from_git(const Repo& repo) {
  // Porcelain status letters mapped to repo_status's state words; any other letter makes kState.at
  // throw std::out_of_range and the test fails.
  static const std::map<char, std::string> kState = {
      {'A', "new"}, {'M', "modified"}, {'D', "deleted"}, {'T', "typechange"}};
  // -uall names each untracked file rather than its directory, --no-renames reports a move as a
  // deletion plus a new file, and -z gives NUL-terminated records with unquoted paths.
  const std::string out = repo.git("status --porcelain=v2 -uall --no-renames -z");
  Lists l;
  std::size_t pos = 0;
  while (pos < out.size()) {
    // Each record ends in a NUL, so pos steps past the terminator to the start of the next record.
    const std::size_t end = out.find('\0', pos);
    const std::string rec = out.substr(pos, end - pos);
    pos = end + 1;
    // The path follows a fixed number of space-separated fields.
    auto path_after = [&](int fields) {
      std::size_t at = 0;
      // Each find moves just past the next space; an ordinary "1" record has type, XY, submodule
      // flag, three modes and two hashes (8 fields) before its path.
      for (int i = 0; i < fields; ++i) at = rec.find(' ', at) + 1;
      return rec.substr(at);
    };
    // "? path": the path starts right after the two-character prefix.
    if (rec[0] == '?') {
      l.untracked.emplace_back(rec.substr(2), "new");
    } else if (rec[0] == 'u') {
      // An unmerged record has three stage modes and hashes as well, 10 fields before the path,
      // and goes only to the conflicted list whatever its XY letters say.
      l.conflicted.emplace_back(path_after(10), "conflicted");
    } else if (rec[0] == '1') {
      const std::string path = path_after(8);
      // rec[2] is X (index against HEAD) and rec[3] is Y (work tree against index); '.' means
      // unchanged, so a path changed in both places lands in both lists, like staged_edit.txt.
      if (rec[2] != '.') l.staged.emplace_back(path, kState.at(rec[2]));
      if (rec[3] != '.') l.unstaged.emplace_back(path, kState.at(rec[3]));
    } else {
      // Ignored entries are not requested and renames are turned off, so any other record kind is
      // a test failure.
      ADD_FAILURE() << "unexpected porcelain record: " << rec;
    }
  }
  // Sorted so the comparison does not depend on the order git prints records in.
  return sorted(l);
}

// One check per list, so a failure names the list that differs.
void expect_lists(const Lists& actual, const Lists& expected) {
  EXPECT_EQ(actual.staged, expected.staged);
  EXPECT_EQ(actual.unstaged, expected.unstaged);
  EXPECT_EQ(actual.untracked, expected.untracked);
  EXPECT_EQ(actual.conflicted, expected.conflicted);
}

TEST(RepoStatus, CleanTreeAndJsonShape) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("one");
  auto s = repo_status(repo.path());
  // repo_status returns the WorkingStatus or an error text; on a freshly committed tree every list
  // is empty.
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->clean);
  EXPECT_TRUE(s->staged.empty() && s->unstaged.empty() && s->untracked.empty() && s->conflicted.empty());

  repo.write("a.txt", "changed\n");
  repo.write("n.txt", "n\n");
  // Through the dispatcher with a trailing slash on the path; the JSON keeps this key order, and
  // operation is null when nothing is in progress.
  auto r = handle_request("repo_status", {{"path", repo.path() + "/"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r,
            R"({"staged":[],"unstaged":[{"path":"a.txt","state":"modified"}],)"
            R"("untracked":[{"path":"n.txt","state":"new"}],"conflicted":[],"clean":false,"operation":null})");
}

// One tree holding every change a working tree can show, classified in
// libgit2's order and agreeing with git's own porcelain.
TEST(RepoStatus, EveryKindOfChangeAgreesWithGit) {
  Repo repo;
  for (const char* f : {"mod.txt", "staged_edit.txt", "del.txt", "del_staged.txt", "cached.txt", "moved_from.txt",
                        "link_tc.txt", "staged_tc.txt", "same.txt"}) {
    repo.write(f, std::string(f) + "\n");
  }
  // The ignore patterns keep debug.log and build/out.o out of every list.
  repo.write(".gitignore", "*.log\nbuild/\n");
  repo.commit_all("base");

  repo.write("mod.txt", "edited\n");
  repo.write("staged_edit.txt", "first\n");
  // Staged, then edited again: modified in both the staged and the unstaged list.
  repo.git("add staged_edit.txt");
  repo.write("staged_edit.txt", "second\n");
  repo.write("added_edit.txt", "added\n");
  // A new file staged and then edited: "new" when staged, "modified" when unstaged.
  repo.git("add added_edit.txt");
  repo.write("added_edit.txt", "added and edited\n");
  repo.write("new_staged.txt", "new\n");
  repo.git("add new_staged.txt");
  // git rm removes the file from both the index and the disk, so it shows only as a staged
  // deletion.
  repo.git("rm -q del_staged.txt");
  // Removed from disk only: an unstaged deletion.
  sh("rm del.txt", repo.path());
  // --cached keeps the file on disk: a staged deletion plus the same path untracked as new.
  repo.git("rm -q --cached cached.txt");
  // A move outside git: moved_from.txt is an unstaged deletion and moved_to.txt is untracked, with
  // no rename pairing.
  sh("mv moved_from.txt moved_to.txt", repo.path());
  // A regular file replaced by a symlink is a typechange; staged_tc.txt is then added, so its
  // typechange is staged instead.
  sh("rm link_tc.txt && ln -s same.txt link_tc.txt", repo.path());
  sh("rm staged_tc.txt && ln -s same.txt staged_tc.txt", repo.path());
  repo.git("add staged_tc.txt");
  // Untracked files under new directories are listed one by one, not as dir/.
  repo.write("dir/sub/one.txt", "1\n");
  repo.write("dir/two.txt", "2\n");
  repo.write("debug.log", "ignored\n");
  repo.write("build/out.o", "ignored\n");

  const WorkingStatus s = status_of(repo);
  EXPECT_FALSE(s.clean);
  // Aggregate order is staged, unstaged, untracked, conflicted.
  const Lists expected{
      {{"added_edit.txt", "new"},
       {"cached.txt", "deleted"},
       {"del_staged.txt", "deleted"},
       {"new_staged.txt", "new"},
       {"staged_edit.txt", "modified"},
       {"staged_tc.txt", "typechange"}},
      {{"added_edit.txt", "modified"},
       {"del.txt", "deleted"},
       {"link_tc.txt", "typechange"},
       {"mod.txt", "modified"},
       {"moved_from.txt", "deleted"},
       {"staged_edit.txt", "modified"}},
      {{"cached.txt", "new"}, {"dir/sub/one.txt", "new"}, {"dir/two.txt", "new"}, {"moved_to.txt", "new"}},
      {}};
  // Lists come in libgit2's path order, which here is plain byte order.
  expect_lists(lists_of(s), expected);
  // The right side is already sorted, so the left side is sorted too before comparing.
  expect_lists(sorted(lists_of(s)), lists_from_git(repo));
}

TEST(RepoStatus, MergeConflictIsListedOnlyAsConflicted) {
  Repo repo;
  repo.write("f.txt", "base\n");
  repo.write("other.txt", "base\n");
  repo.commit_all("base");
  repo.git("checkout -q -b side");
  repo.write("f.txt", "side\n");
  repo.write("other.txt", "side\n");
  repo.commit_all("side");
  repo.git("checkout -q main");
  repo.write("f.txt", "main\n");
  repo.commit_all("main");
  // The merge stops on the conflict in f.txt and git exits non-zero, which repo.git reports as a
  // throw.
  EXPECT_THROW(repo.git("merge -q side"), std::runtime_error);

  const WorkingStatus s = status_of(repo);
  // other.txt merged cleanly from side and is staged as modified; f.txt appears only as
  // conflicted, not also as staged or unstaged.
  const Lists expected{{{"other.txt", "modified"}}, {}, {}, {{"f.txt", "conflicted"}}};
  expect_lists(lists_of(s), expected);
  expect_lists(sorted(lists_of(s)), lists_from_git(repo));
  EXPECT_FALSE(s.clean);
}

TEST(RepoStatus, PathsThatAreNotUtf8AreLeftOut) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("one");
  // 0xFF never occurs in UTF-8, so the entry is dropped, and a dropped entry does not make the
  // tree unclean.
  repo.write("bad\xff.txt", "x\n");
  WorkingStatus s = status_of(repo);
  EXPECT_TRUE(s.untracked.empty());
  EXPECT_TRUE(s.clean);

  // A valid name next to the bad one is still listed, so only the bad path was left out.
  repo.write("good.txt", "x\n");
  s = status_of(repo);
  EXPECT_EQ(pairs(s.untracked), (testing::Entries{{"good.txt", "new"}}));
  EXPECT_FALSE(s.clean);
}

TEST(RepoStatus, SubdirectoryAndUnbornHead) {
  Repo repo;
  repo.write("sub/x.txt", "x\n");
  // Opened from a subdirectory with no commit yet: the repository is found upward and paths are
  // relative to its root.
  WorkingStatus s = *repo_status(repo / "sub");
  EXPECT_EQ(pairs(s.untracked), (testing::Entries{{"sub/x.txt", "new"}}));
  repo.git("add sub/x.txt");
  s = status_of(repo);
  // Once staged against the unborn HEAD the file is "new" in the staged list and no longer
  // untracked.
  EXPECT_EQ(pairs(s.staged), (testing::Entries{{"sub/x.txt", "new"}}));
  EXPECT_TRUE(s.untracked.empty());
}

TEST(RepoStatus, Failures) {
  testing::TempDir plain;
  // A directory inside no repository; the error quotes the path as given.
  auto none = repo_status(plain.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "could not find repository from '" + plain.path() + "'");

  Repo bare(false);
  sh("git init -q --bare .", bare.path());
  // A bare repository has no working tree, so status is refused with kBareRepositoryText.
  auto b = repo_status(bare.path());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), git::kBareRepositoryText);

  // An unreadable index yields libgit2's text and no partial record.
  Repo broken;
  broken.write("a.txt", "a\n");
  broken.commit_all("one");
  // The file starts with the index signature but is otherwise invalid; the error is libgit2's own
  // message.
  broken.write(".git/index", "DIRC garbage that is not an index");
  auto bad = repo_status(broken.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid data in index - incorrect header version");

  // HEAD naming an object that is not there is not an unborn HEAD: no list
  // of every tracked file as newly staged.
  Repo dangling;
  dangling.write("a.txt", "a\n");
  dangling.commit_all("one");
  // The branch now holds an object id with no object behind it.
  dangling.write(".git/refs/heads/main", "1234567890123456789012345678901234567890\n");
  auto missing = repo_status(dangling.path());
  ASSERT_FALSE(missing);
  // Status fails on the unpeelable reference instead of treating HEAD as unborn.
  EXPECT_EQ(missing.error(), "the reference 'refs/heads/main' cannot be peeled - Cannot retrieve reference target");
}

}  // namespace
}  // namespace vostrel

namespace vostrel {
namespace {

TEST(RepoStatus, NamesTheOperationInProgressAsGitDoes) {
  // [what is started, its name]; each stops at a conflict on c.txt.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"merge side", "merge"},
      {"cherry-pick side", "cherry-pick"},
      {"revert --no-edit HEAD~1", "revert"},
      {"rebase side", "rebase"},
  };
  // Each case builds a fresh repository in which side and main change the same line of c.txt, and
  // main has two commits, so reverting HEAD~1 conflicts with the later one.
  for (const auto& [command, name] : cases) {
    SCOPED_TRACE(command);
    testing::Repo repo;
    repo.write("c.txt", "base\n");
    repo.commit_all("base");
    repo.git("checkout -q -b side");
    repo.write("c.txt", "side\n");
    repo.commit_all("side");
    // "-" returns to the branch checked out before, whatever the default branch is called.
    repo.git("checkout -q -");
    repo.write("c.txt", "main one\n");
    repo.commit_all("main one");
    repo.write("c.txt", "main two\n");
    repo.commit_all("main two");
    auto before = repo_status(repo.path());
    ASSERT_TRUE(before.has_value()) << before.error();
    EXPECT_EQ(before->operation, std::nullopt);
    // The identity is passed because these commands write commits; "|| true" and the redirect keep
    // the expected failure at the conflict from stopping the test.
    testing::sh("git -c user.name=T -c user.email=t@example.com " + command + " >/dev/null 2>&1 || true", repo.path());
    auto during = repo_status(repo.path());
    ASSERT_TRUE(during.has_value()) << during.error();
    // The operation is reported by its git name while the conflict is still unresolved.
    EXPECT_EQ(during->operation, name);
    EXPECT_FALSE(during->conflicted.empty());
  }
}

}  // namespace
}  // namespace vostrel
