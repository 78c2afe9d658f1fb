/*
 * Tests the stage and unstage commands against real temporary repositories. It covers path
 * validation, the staged, unstaged, untracked and conflicted lists each command returns, and how
 * the git command line itself sees the index afterwards. Refusal cases compare the raw index
 * bytes, and where taken the reference snapshot, before and after, so a refused or failed call
 * must leave them unchanged. Unstaging is checked against libgit2's git_reset_default on identical
 * copies of one repository. Both commands are also driven by name through the request dispatcher,
 * and its JSON answer is compared character for character.
 */
#include <git2.h>
#include <gtest/gtest.h>

#include "core/commands/staging.hpp"
#include "core/dispatch.hpp"
#include "core/git/libgit2.hpp"
#include "fixture.hpp"
#include "worktree_support.hpp"

namespace vostrel {
namespace {

using testing::conflicted_merge;
using testing::Entries;
using testing::index_bytes;
using testing::pairs;
using testing::ref_snapshot;
using testing::Repo;
using testing::sh;
using testing::status_of;

// The explicit length keeps the embedded NUL; built from the literal alone, the string would stop
// at "a" and lose the rest.
const std::string kNulPath("a\0b", 3);

TEST(ValidateStagePath, Cases) {
  struct Case {
    std::string path;
    std::string refusal;  // empty: accepted unchanged
  };
  // Only a leading slash or a whole ".." component is refused here, and the absolute check wins,
  // as "//a/../b" shows. Empty, ".", "./a", names like "..." or "..a", and the NUL path pass
  // unchanged and are left to later checks in the commands.
  const Case cases[] = {
      {"/etc/x", "refusing to stage an absolute path: /etc/x"},
      {"/", "refusing to stage an absolute path: /"},
      {"//a/../b", "refusing to stage an absolute path: //a/../b"},
      {"../x", "refusing to stage a path containing '..': ../x"},
      {"a/../b", "refusing to stage a path containing '..': a/../b"},
      {"a/..", "refusing to stage a path containing '..': a/.."},
      {"..", "refusing to stage a path containing '..': .."},
      {"a//..//", "refusing to stage a path containing '..': a//..//"},
      {"", ""},
      {"a", ""},
      {"a/./b", ""},
      {"./a", ""},
      {"...", ""},
      {"..a", ""},
      {"a..", ""},
      {"a/...b/c", ""},
      {"a//b/", ""},
      {kNulPath, ""},
  };
  for (const Case& c : cases) {
    auto r = validate_stage_path(c.path);
    if (c.refusal.empty()) {
      // ASSERT ends the test on an unexpected refusal before *r is read from a failed result.
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(*r, c.path);
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
}

// One commit holding tracked.txt, gone.txt and keep.txt.
void commit_base(const Repo& repo) {
  repo.write("tracked.txt", "v1\n");
  repo.write("gone.txt", "gone\n");
  repo.write("keep.txt", "keep\n");
  repo.commit_all("base");
}

TEST(StagePaths, MovesChangesIntoTheIndex) {
  Repo repo;
  commit_base(repo);
  repo.write("new.txt", "new\n");
  repo.write("tracked.txt", "v2\n");
  sh("rm gone.txt", repo.path());

  // never-existed.txt is neither in the index nor on disk; the expected success shows such a path
  // is passed over, not refused.
  auto s = stage_paths(repo.path(), {"new.txt", "tracked.txt", "gone.txt", "never-existed.txt"});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(pairs(s->staged),
            (Entries{{"gone.txt", "deleted"}, {"new.txt", "new"}, {"tracked.txt", "modified"}}));
  EXPECT_TRUE(s->unstaged.empty());
  EXPECT_TRUE(s->untracked.empty());
  // The answer is what a fresh reading says, and git sees the same index.
  EXPECT_EQ(pairs(status_of(repo).staged), pairs(s->staged));
  EXPECT_EQ(repo.git("diff --cached --name-status"), "D\tgone.txt\nA\tnew.txt\nM\ttracked.txt\n");
  EXPECT_EQ(repo.git("show :tracked.txt"), "v2\n");
}

TEST(StagePaths, EmptyListWritesTheUnchangedIndex) {
  Repo repo;
  commit_base(repo);
  repo.write("tracked.txt", "v2\n");
  const std::string entries = repo.git("ls-files -s");
  // An empty list still succeeds and reports status; the ls-files comparison shows no entry
  // changed.
  auto s = stage_paths(repo.path(), {});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(pairs(s->unstaged), (Entries{{"tracked.txt", "modified"}}));
  EXPECT_TRUE(s->staged.empty());
  EXPECT_EQ(repo.git("ls-files -s"), entries);

  // It does write: a held lock makes even the empty list fail.
  repo.write(".git/index.lock", "");
  EXPECT_FALSE(stage_paths(repo.path(), {}));
}

TEST(StagePaths, ResolvesAConflict) {
  Repo repo;
  conflicted_merge(repo);
  repo.write("f.txt", "resolved\n");

  // After staging the resolved file, no unmerged stages remain and f.txt is reported as modified
  // against HEAD.
  auto s = stage_paths(repo.path(), {"f.txt"});
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->conflicted.empty());
  EXPECT_EQ(pairs(s->staged), (Entries{{"f.txt", "modified"}}));
  EXPECT_EQ(repo.git("ls-files -u"), "");
}

// A symbolic link is staged as the link, whether or not its target exists:
// following it would take a dangling link for a deleted file.
TEST(StagePaths, DanglingSymbolicLinksAreStagedAsLinks) {
  Repo repo;
  // target-a never exists, so the committed link already dangles.
  sh("ln -s target-a link", repo.path());
  repo.commit_all("link");
  // Repoints link to another missing target and adds a second dangling link, new-link.
  sh("ln -sfn missing-b link && ln -s missing-c new-link", repo.path());

  auto s = stage_paths(repo.path(), {"link", "new-link"});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(pairs(s->staged), (Entries{{"link", "modified"}, {"new-link", "new"}}));
  // ls-files sorts "link" first, so this reads only that entry's mode; 120000 is git's symbolic
  // link mode.
  EXPECT_EQ(repo.git("ls-files -s link new-link").substr(0, 6), "120000");
  // The staged blob holds the link text, not any file content.
  EXPECT_EQ(repo.git("show :link"), "missing-b");
}

// All paths go to one call, and error is the exact text expected back.
struct Refusal {
  std::vector<std::string> paths;
  std::string error;
};

// Every refusal answers with its text, and the index file and references
// stay exactly as they were, even when earlier paths were valid.
TEST(StagePaths, RefusalsLeaveTheIndexUntouched) {
  Repo repo;
  commit_base(repo);
  repo.write("new.txt", "new\n");
  repo.write("tracked.txt", "v2\n");
  repo.write("dir/inside.txt", "x\n");
  // Each case puts a valid path before the bad one, so a pass proves the earlier path was not
  // staged either. The ".", "" and NUL cases pass validate_stage_path and are refused later with
  // other texts.
  const Refusal cases[] = {
      {{"new.txt", "/etc/x"}, "refusing to stage an absolute path: /etc/x"},
      {{"tracked.txt", "../x"}, "refusing to stage a path containing '..': ../x"},
      {{"new.txt", "a/../b"}, "refusing to stage a path containing '..': a/../b"},
      {{"new.txt", "./a"}, "repo path `./a` should not start with `.`"},
      {{"new.txt", "./new.txt"}, "repo path `./new.txt` should not start with `.`"},
      {{"new.txt", ""}, "repo path should not be empty"},
      {{"new.txt", kNulPath}, std::string(git::kNulByteText)},
      // A directory reaches libgit2, which refuses it with its own text.
      {{"new.txt", "dir"}, "cannot create blob from '" + repo.path() + "/dir': it is a directory"},
  };
  // Raw bytes catch any rewrite of the index, not only changed entries.
  const std::string index_before = index_bytes(repo);
  const std::string refs_before = ref_snapshot(repo);
  for (const Refusal& c : cases) {
    auto s = stage_paths(repo.path(), c.paths);
    ASSERT_FALSE(s) << c.error;
    EXPECT_EQ(s.error(), c.error);
    EXPECT_EQ(index_bytes(repo), index_before) << c.error;
  }
  EXPECT_EQ(ref_snapshot(repo), refs_before);
  // After every refusal, nothing at all is staged.
  const auto s = status_of(repo);
  EXPECT_TRUE(s.staged.empty());
}

TEST(StagePaths, HeldIndexLockFailsWithLibgit2TextAndChangesNothing) {
  Repo repo;
  commit_base(repo);
  repo.write("new.txt", "new\n");
  const std::string before = index_bytes(repo);
  // Another git process holding the index holds this lock file.
  repo.write(".git/index.lock", "");
  auto s = stage_paths(repo.path(), {"new.txt"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "the index is locked; this might be due to a concurrent or crashed process");
  EXPECT_EQ(index_bytes(repo), before);
  // The lock file is still present and still empty, so the command neither removed it nor wrote
  // through it.
  EXPECT_EQ(testing::read_file(repo / ".git/index.lock"), "");

  repo.write("tracked.txt", "v2\n");
  // Unstaging meets the same lock and must report identical text.
  auto u = unstage_paths(repo.path(), {"tracked.txt"});
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error(), s.error());
  EXPECT_EQ(index_bytes(repo), before);
}

TEST(UnstagePaths, PutsEntriesBackToHead) {
  Repo repo;
  commit_base(repo);
  repo.write("tracked.txt", "v2\n");
  repo.write("new.txt", "new\n");
  // This leaves a staged deletion, a staged modification and a staged addition, one for each kind
  // unstaging must undo.
  repo.git("rm -q gone.txt");
  repo.git("add tracked.txt new.txt");

  auto s = unstage_paths(repo.path(), {"tracked.txt", "new.txt", "gone.txt"});
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->staged.empty());
  EXPECT_EQ(pairs(s->unstaged), (Entries{{"gone.txt", "deleted"}, {"tracked.txt", "modified"}}));
  // new.txt is absent from HEAD, so unstaging drops its entry and it becomes untracked; the other
  // two return to HEAD and show as unstaged changes.
  EXPECT_EQ(pairs(s->untracked), (Entries{{"new.txt", "new"}}));
  // The working tree is never touched.
  EXPECT_EQ(testing::read_file(repo / "tracked.txt"), "v2\n");
  EXPECT_EQ(testing::read_file(repo / "new.txt"), "new\n");
}

// File names holding pattern characters are names, not patterns: unstaging
// one of them changes that one path and no other.
TEST(UnstagePaths, PatternCharactersMatchOnlyThemselves) {
  struct Case {
    std::string name;
    std::vector<std::string> lookalikes;
  };
  // Each name shares a repository with files that the name would match if it were read as a glob.
  const Case cases[] = {
      {"a*", {"ab", "abc", "a.txt"}},
      {"?b", {"ab", "bb"}},
      {"[ab]", {"a", "b"}},
      {"d*/f", {"dx/f", "dy/f"}},
      {"\\*", {"*x", "x"}},
  };
  for (const Case& c : cases) {
    // A fresh repository per case keeps the names of different cases apart.
    Repo repo;
    repo.write(c.name, "v1\n");
    for (const auto& f : c.lookalikes) repo.write(f, "v1\n");
    repo.commit_all("base");
    repo.write(c.name, "v2\n");
    for (const auto& f : c.lookalikes) repo.write(f, "v2\n");
    repo.git("add -A");

    auto s = unstage_paths(repo.path(), {c.name});
    ASSERT_TRUE(s) << c.name << ": " << s.error();
    EXPECT_EQ(pairs(s->unstaged), (Entries{{c.name, "modified"}})) << c.name;
    // Every lookalike stays staged, and none of them is the target.
    EXPECT_EQ(s->staged.size(), c.lookalikes.size()) << c.name;
    for (const auto& e : s->staged) EXPECT_NE(e.path, c.name);
  }
}

// As a pathspec the empty string matches every path; as a name it matches
// none. Neither it nor "." unstages anything, while a directory still
// unstages what lies below it.
TEST(UnstagePaths, EmptyAndDotPathsNameNothing) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.write("d/c.txt", "c\n");
  repo.commit_all("base");
  repo.write("a.txt", "a2\n");
  repo.write("d/c.txt", "c2\n");
  repo.git("add -A");
  // None of these unstages a.txt or d/c.txt; "a.txt/." names nothing either.
  for (const char* p : {"", ".", "./", "a.txt/."}) {
    auto s = unstage_paths(repo.path(), {p});
    ASSERT_TRUE(s) << p << ": " << s.error();
    EXPECT_EQ(pairs(s->staged), (Entries{{"a.txt", "modified"}, {"d/c.txt", "modified"}})) << p;
  }
  // A directory name unstages the entries below it.
  auto s = unstage_paths(repo.path(), {"d"});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(pairs(s->staged), (Entries{{"a.txt", "modified"}}));
  EXPECT_EQ(pairs(s->unstaged), (Entries{{"d/c.txt", "modified"}}));
}

// For ordinary names the literal reset agrees with libgit2's own
// git_reset_default, conflicts and directories included.
TEST(UnstagePaths, AgreesWithLibgit2ResetForOrdinaryPaths) {
  // The source mixes a conflict, staged edits, a new staged file and dir/b.txt removed from the
  // index.
  Repo source;
  source.write("dir/a.txt", "a\n");
  source.write("dir/b.txt", "b\n");
  source.write("other.txt", "o\n");
  conflicted_merge(source);
  source.write("dir/a.txt", "a2\n");
  source.write("dir/c.txt", "c\n");
  source.write("other.txt", "o2\n");
  source.git("add dir other.txt");
  source.git("rm -q --cached dir/b.txt");
  auto build = [&source] {
    auto copy = std::make_unique<Repo>(false);
    // cp -a copies the whole tree, .git included, so both copies start from the same index, as
    // checked below.
    sh("cp -a " + testing::quote(source.path()) + "/. .", copy->path());
    return copy;
  };
  // The lists cover a conflicted path, a directory with and without a trailing slash, two paths at
  // once, a path removed from the index, and a missing path.
  const std::vector<std::vector<std::string>> lists = {
      {"f.txt"}, {"dir"}, {"dir/"}, {"dir/c.txt", "other.txt"}, {"dir/b.txt"}, {"missing.txt"}};
  for (const auto& paths : lists) {
    auto ours = build();
    auto theirs = build();
    ASSERT_EQ(ours->git("ls-files -s"), theirs->git("ls-files -s"));

    auto s = unstage_paths(ours->path(), paths);
    ASSERT_TRUE(s) << paths[0] << ": " << s.error();

    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, theirs->path().c_str()), 0);
    git::Repository repo(raw);
    git_object* head = nullptr;
    ASSERT_EQ(git_revparse_single(&head, repo.get(), "HEAD"), 0);
    git::Object target(head);
    std::vector<char*> names;
    // git_strarray takes char*; the strings live in paths for the whole loop body, beyond the
    // reset call.
    for (const auto& p : paths) names.push_back(const_cast<char*>(p.c_str()));
    git_strarray array{names.data(), names.size()};
    ASSERT_EQ(git_reset_default(repo.get(), target.get(), &array), 0);

    EXPECT_EQ(ours->git("ls-files -s"), theirs->git("ls-files -s")) << paths[0];
  }
}

TEST(UnstagePaths, EmptyListWithACommitIsRefusedAsLibgit2RefusesIt) {
  Repo repo;
  commit_base(repo);
  repo.write("tracked.txt", "v2\n");
  repo.git("add tracked.txt");
  const std::string before = index_bytes(repo);
  auto s = unstage_paths(repo.path(), {});
  ASSERT_FALSE(s);

  // The text is libgit2's own.
  git_repository* raw = nullptr;
  ASSERT_EQ(git_repository_open(&raw, repo.path().c_str()), 0);
  git::Repository handle(raw);
  // This is the same refusal made directly, just before its text is compared with the command's.
  git_strarray none{nullptr, 0};
  ASSERT_LT(git_reset_default(handle.get(), nullptr, &none), 0);
  EXPECT_EQ(s.error(), git::libgit2_error_text());
  EXPECT_EQ(index_bytes(repo), before);
}

TEST(UnstagePaths, UnbornHeadTakesPathsOutOfTheIndex) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.git("add a.txt b.txt");

  // Paths never staged, and paths libgit2 could not take by name, are passed
  // over without an error.
  auto s = unstage_paths(repo.path(), {"a.txt", "never.txt", "", "./b.txt", kNulPath});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(pairs(s->staged), (Entries{{"b.txt", "new"}}));
  EXPECT_EQ(pairs(s->untracked), (Entries{{"a.txt", "new"}}));
  EXPECT_EQ(testing::read_file(repo / "a.txt"), "a\n");

  // With an unborn HEAD the empty list succeeds and keeps the index, unlike the refusal when HEAD
  // has a commit.
  auto empty = unstage_paths(repo.path(), {});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(pairs(empty->staged), (Entries{{"b.txt", "new"}}));
}

TEST(UnstagePaths, RefusalsAndFailuresLeaveTheIndexUntouched) {
  Repo repo;
  commit_base(repo);
  repo.write("tracked.txt", "v2\n");
  repo.write("new.txt", "n\n");
  repo.git("add tracked.txt new.txt");
  // Unstaging refuses with the same texts as staging, "stage" wording included.
  const Refusal cases[] = {
      {{"tracked.txt", "/x"}, "refusing to stage an absolute path: /x"},
      {{"new.txt", "a/../b"}, "refusing to stage a path containing '..': a/../b"},
      {{"tracked.txt", kNulPath}, std::string(git::kNulByteText)},
  };
  const std::string before = index_bytes(repo);
  for (const Refusal& c : cases) {
    auto s = unstage_paths(repo.path(), c.paths);
    ASSERT_FALSE(s) << c.error;
    EXPECT_EQ(s.error(), c.error);
    EXPECT_EQ(index_bytes(repo), before) << c.error;
  }
  // Both staged entries survive every refusal.
  EXPECT_EQ(status_of(repo).staged.size(), 2u);
}

// A branch file that cannot be read is not an unborn branch: taking the
// paths out of the index would stage the deletion of tracked files.
TEST(UnstagePaths, UnreadableHeadIsAnError) {
  Repo repo;
  commit_base(repo);
  repo.write("tracked.txt", "v2\n");
  repo.git("add tracked.txt");
  const std::string before = index_bytes(repo);

  repo.write(".git/refs/heads/main", "garbage\n");
  auto s = unstage_paths(repo.path(), {"tracked.txt"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "corrupted loose reference file: refs/heads/main");
  EXPECT_EQ(index_bytes(repo), before);

  // HEAD naming an object that is not there.
  repo.write(".git/refs/heads/main", "1234567890123456789012345678901234567890\n");
  s = unstage_paths(repo.path(), {"tracked.txt"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "the reference 'refs/heads/main' cannot be peeled - Cannot retrieve reference target");
  EXPECT_EQ(index_bytes(repo), before);
}

TEST(StagingCommands, BareAndMissingRepositories) {
  Repo bare(false);
  sh("git init -q --bare .", bare.path());
  // Both commands share one signature, so one loop checks each through a function pointer.
  for (auto* command : {&stage_paths, &unstage_paths}) {
    auto s = (*command)(bare.path(), {"a"});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), git::kBareRepositoryText);
    auto missing = (*command)(bare / "nope", {"a"});
    ASSERT_FALSE(missing);
    // Only the prefix is checked; the rest of the text carries the path.
    EXPECT_EQ(missing.error().rfind("failed to resolve path '", 0), 0u) << missing.error();
  }
}

TEST(StagingCommands, ThroughTheDispatcher) {
  Repo repo;
  commit_base(repo);
  repo.write("new.txt", "n\n");
  // The dispatcher takes the command name and its arguments, and returns the status serialized
  // with fixed key order.
  auto staged = handle_request("stage_paths", {{"path", repo.path()}, {"paths", {"new.txt"}}});
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(*staged,
            R"({"staged":[{"path":"new.txt","state":"new"}],"unstaged":[],"untracked":[],"conflicted":[],"clean":false,"operation":null})");
  auto unstaged = handle_request("unstage_paths", {{"path", repo.path()}, {"paths", {"new.txt"}}});
  ASSERT_TRUE(unstaged) << unstaged.error();
  EXPECT_EQ(*unstaged,
            R"({"staged":[],"unstaged":[],"untracked":[{"path":"new.txt","state":"new"}],"conflicted":[],"clean":false,"operation":null})");
}

}  // namespace
}  // namespace vostrel
