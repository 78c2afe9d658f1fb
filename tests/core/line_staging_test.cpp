/*
 * Tests staging, unstaging and discarding chosen lines of a file, the whole-path discard, the
 * index-entry reader, the quick worktree diff and the argument errors of the dispatcher. The line
 * actions are checked against git itself: Twin copies the repository, partial_patch cuts git's own
 * diff down to the chosen lines, and git apply on the copy gives the index or work tree that
 * stage_lines or discard_lines must match. Each action is handed the version that version_of reads
 * from worktree_diff, and the diff it answers must equal a fresh reading (expect_fresh_diff). A
 * refusal must leave the index byte-identical, as index_bytes shows before and after.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/commands/detail.hpp"
#include "core/commands/line_staging.hpp"
#include "core/dispatch.hpp"
#include "core/git/index_entry.hpp"
#include "core/git/libgit2.hpp"
#include "core/json_writer.hpp"
#include "fixture.hpp"
#include "worktree_support.hpp"

namespace vostrel {
namespace {

using testing::index_bytes;
using testing::pairs;
using testing::quote;
using testing::read_file;
using testing::Repo;
using testing::sh;
using testing::TempDir;

using Lines = std::vector<std::uint64_t>;

// A linear search, enough for the few line numbers a case chooses.
bool has(const Lines& list, std::uint64_t n) { return std::find(list.begin(), list.end(), n) != list.end(); }

// git's own patch of a file cut down to the chosen lines, as a hunk is edited
// by hand for `git apply`: to be applied forwards (staging), an unchosen
// removal stays as context and an unchosen addition goes; to be applied in
// reverse (unstaging, discarding), an unchosen addition stays as context and
// an unchosen removal goes. A no-newline marker goes with its line.
std::string partial_patch(const std::string& full, const ChosenLines& chosen, bool reverse) {
  std::istringstream in(full);
  std::string line;
  std::string out;
  std::vector<std::string> body;
  long old_start = 0;
  long new_start = 0;
  long shift = 0;  // what the hunks before gained on the new side, once cut
  bool in_hunk = false;
  // Counts are taken from the cut body, and a hunk left without any change line is dropped whole,
  // so its lines add nothing to `shift`.
  const auto flush = [&]() {
    if (!in_hunk) return;
    long old_count = 0;
    long new_count = 0;
    bool changes = false;
    for (const std::string& l : body) {
      if (l[0] == ' ' || l[0] == '-') ++old_count;
      if (l[0] == ' ' || l[0] == '+') ++new_count;
      if (l[0] == '-' || l[0] == '+') changes = true;
    }
    if (changes) {
      // The side the patch applies to keeps every one of its lines in the cut (forwards the old
      // side, in reverse the new), so its start stays as git wrote it. Only the other side's start
      // moves, by what the kept hunks before it gained.
      const long base_start = reverse ? new_start : old_start;
      const long other = (reverse ? new_start : old_start) + shift;
      out += "@@ -" + std::to_string(reverse ? other : base_start) + "," + std::to_string(old_count) + " +" +
             std::to_string(reverse ? base_start : other) + "," + std::to_string(new_count) + " @@\n";
      for (const std::string& l : body) out += l + "\n";
      // In reverse the patch is applied with -R, so what a hunk gains on the applied side is old
      // lines minus new ones.
      shift += reverse ? old_count - new_count : new_count - old_count;
    }
    body.clear();
  };
  long old_no = 0;
  long new_no = 0;
  bool last_kept = false;
  const std::regex header(R"(^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@.*)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, header)) {
      flush();
      in_hunk = true;
      old_start = old_no = std::stol(m[1]);
      new_start = new_no = std::stol(m[2]);
      // A start of 0 marks an empty side, as in "@@ -0,0 +1,4 @@" for a new file, yet its first
      // line is still numbered 1, the way chosen lines count.
      if (old_start == 0) old_no = 1;
      if (new_start == 0) new_no = 1;
      continue;
    }
    // Lines before the first hunk (diff --git, mode, ---, +++) are copied unchanged.
    if (!in_hunk) {
      out += line + "\n";
      continue;
    }
    // An empty line is read as context with empty text.
    const char origin = line.empty() ? ' ' : line[0];
    const std::string rest = line.empty() ? std::string() : line.substr(1);
    if (origin == '\\') {
      if (last_kept) body.push_back(line);
    } else if (origin == ' ') {
      body.push_back(line);
      last_kept = true;
      ++old_no, ++new_no;
    } else if (origin == '-') {
      // Removals are numbered on the old side, and the counter moves even for a line that is
      // dropped, so numbers match git's diff and not the cut one.
      const bool is_chosen = has(chosen.removed, static_cast<std::uint64_t>(old_no++));
      last_kept = is_chosen || !reverse;
      if (is_chosen) body.push_back(line);
      else if (!reverse) body.push_back(" " + rest);
    } else if (origin == '+') {
      const bool is_chosen = has(chosen.added, static_cast<std::uint64_t>(new_no++));
      last_kept = is_chosen || reverse;
      if (is_chosen) body.push_back(line);
      else if (reverse) body.push_back(" " + rest);
    }
  }
  flush();
  return out;
}

// The version worktree_diff answers for the file (what the page passes back).
std::string version_of(const Repo& repo, const std::string& file, bool staged) {
  // Throwing, not EXPECT, stops a case outright, since every action below needs a version.
  auto diff = worktree_diff(repo.path(), file, staged);
  if (!diff) throw std::runtime_error("worktree_diff failed: " + diff.error());
  if (!diff->version) throw std::runtime_error("worktree_diff answered no version");
  return *diff->version;
}

// The diff a line action answers is the one worktree_diff reads afresh, or
// none when that side has no change left.
void expect_fresh_diff(const Repo& repo, const std::string& file, bool staged, const std::optional<FileDiff>& answered) {
  // A failed fresh reading is taken to mean no change is left on that side, so the action must
  // answer no diff.
  auto fresh = worktree_diff(repo.path(), file, staged);
  if (!fresh) {
    EXPECT_FALSE(answered) << "answered a diff where a fresh reading has none: " << fresh.error();
    return;
  }
  ASSERT_TRUE(answered) << "answered no diff where a fresh reading has one";
  // Comparing JSON text covers every field the page would receive.
  EXPECT_EQ(to_json_text(*answered), to_json_text(*fresh));
}

// A copy of the repository, where git itself does what the test compares with.
struct Twin : TempDir {
  // `cp -a` copies the work tree and .git with modes kept, so git sees the same state in the copy.
  explicit Twin(const Repo& repo) { sh("cp -a " + quote(repo.path()) + "/. " + quote(path())); }
  std::string git(const std::string& args) const { return sh("git " + args, path()); }
  void apply(const std::string& patch, const std::string& flags) const {
    // The patch is written inside the twin and removed after applying, so it never appears as an
    // untracked file in the twin.
    const std::string file = *this / "partial.patch";
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(patch.data(), 1, patch.size(), f);
    std::fclose(f);
    git("apply " + flags + " " + quote(file));
    sh("rm " + quote(file), path());
  }
};

struct StageCase {
  const char* name;
  // The committed content of f.txt, compared with `after` to give the change.
  std::string before;  // committed (empty with `untracked`: the file is new)
  std::string after;   // in the work tree
  // Line numbers to act on, removed (old side) then added (new side).
  ChosenLines chosen;
  bool untracked = false;
  // Set before the file is committed, so settings such as core.autocrlf already apply when it is
  // first added.
  std::string config{};  // `git config` arguments set before the file is written
};

// Lines "line from" to "line to", both included, each ended by `eol`.
std::string numbered(int from, int to, const std::string& eol = "\n") {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + eol;
  return out;
}

TEST(StageLines, TheIndexIsWhatGitApplyCachedMakesOfTheSamePartialPatch) {
  const std::string base = numbered(1, 20);
  const StageCase cases[] = {
      {"one hunk of two", base, "line 0\n" + numbered(1, 19) + "line 20 changed\n", {{20}, {1}}},
      {"a removal without the line replacing it", base, numbered(1, 4) + "four and a half\n" + numbered(6, 20), {{5}, {}}},
      {"an addition without the line it replaces", base, numbered(1, 4) + "four and a half\n" + numbered(6, 20), {{}, {5}}},
      {"some lines of a run of additions", base, numbered(1, 10) + "a\nb\nc\nd\n" + numbered(11, 20), {{}, {12, 14}}},
      {"a removed run, cut in the middle", base, numbered(1, 5) + numbered(12, 20), {{7, 8, 10}, {}}},
      {"an addition at the end of a file without a final newline", "a\nb", "a\nb\nc", {{2}, {2, 3}}},
      {"a line added after a last line that had no newline", "a", "a\nb", {{}, {2}}},
      {"the newline added to the last line only", "a\nb", "a\nb\nc\n", {{2}, {2}}},
      {"the last line's newline taken away", "a\nb\n", "a\nc", {{2}, {2}}},
      {"CRLF lines", numbered(1, 8, "\r\n"), numbered(1, 3, "\r\n") + "three and a half\r\n" + numbered(4, 8, "\r\n") + "nine\r\n",
       {{}, {10}}},
      {"CRLF in the work tree with autocrlf", numbered(1, 8), numbered(1, 3, "\r\n") + "x\r\n" + numbered(4, 8, "\r\n") + "y\r\n",
       {{}, {4}}, false, "core.autocrlf true"},
      {"some lines of an untracked file", "", "one\ntwo\nthree\nfour\n", {{}, {2, 4}}, true},
  };
  for (const StageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("other.txt", "other\n");
    if (!c.config.empty()) repo.git("config " + c.config);
    if (!c.untracked) repo.write("f.txt", c.before);
    repo.commit_all("base");
    repo.write("f.txt", c.after);

    Twin twin(repo);
    // git diff does not show untracked files, so the new-file patch of the four lines in `after`
    // is written out by hand.
    const std::string full = c.untracked
                                 ? "diff --git a/f.txt b/f.txt\nnew file mode 100644\n--- /dev/null\n+++ b/f.txt\n@@ -0,0 +1,4 @@\n"
                                   "+one\n+two\n+three\n+four\n"
                                 : twin.git("diff --no-color -- f.txt");
    // The twin's index after git apply --cached is what stage_lines must produce.
    twin.apply(partial_patch(full, c.chosen, false), "--cached");

    auto s = stage_lines(repo.path(), "f.txt", false, version_of(repo, "f.txt", false), c.chosen);
    ASSERT_TRUE(s) << s.error();
    // ls-files -s gives mode, blob id and stage, so equal lines mean an equal staged blob.
    EXPECT_EQ(repo.git("ls-files -s -- f.txt"), twin.git("ls-files -s -- f.txt"));
    EXPECT_EQ(read_file(repo / "f.txt"), c.after) << "the work tree is never touched by staging";
    // What is left unstaged is the rest of the change, as git sees it.
    EXPECT_EQ(repo.git("diff --no-color -- f.txt"), twin.git("diff --no-color -- f.txt"));
    // The answer is that one file's status, and its unstaged diff as a fresh reading makes it.
    ASSERT_TRUE(s->status);
    // Staged status is measured against HEAD, so a file that was untracked is reported as new.
    EXPECT_EQ(pairs(s->status->staged), (testing::Entries{{"f.txt", c.untracked ? "new" : "modified"}}));
    expect_fresh_diff(repo, "f.txt", false, s->diff);
  }
}

TEST(StageLines, UnstagingLinesIsGitApplyCachedInReverse) {
  const struct {
    const char* name;
    ChosenLines chosen;
  } cases[] = {
      {"a whole hunk", {{1}, {1}}},
      {"one addition", {{}, {21}}},
      {"one removal", {{20}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("f.txt", numbered(1, 20));
    repo.commit_all("base");
    repo.write("f.txt", "line one\n" + numbered(2, 19) + "line 20 changed\nextra\n");
    repo.git("add f.txt");
    // Overwriting the work tree after `add` shows that unstaging takes nothing from it.
    repo.write("f.txt", "work tree copy\n");  // unstaging lines never reads or writes the work tree

    Twin twin(repo);
    // The staged diff, cut with reverse rules, is applied with -R to the index only.
    twin.apply(partial_patch(twin.git("diff --no-color --cached -- f.txt"), c.chosen, true), "--cached -R");

    auto s = stage_lines(repo.path(), "f.txt", true, version_of(repo, "f.txt", true), c.chosen);
    ASSERT_TRUE(s) << s.error();
    expect_fresh_diff(repo, "f.txt", true, s->diff);
    EXPECT_EQ(repo.git("ls-files -s -- f.txt"), twin.git("ls-files -s -- f.txt"));
    EXPECT_EQ(repo.git("diff --no-color --cached -- f.txt"), twin.git("diff --no-color --cached -- f.txt"));
    EXPECT_EQ(read_file(repo / "f.txt"), "work tree copy\n");
  }
}

TEST(StageLines, StagingEveryLineGivesTheWholeFileAndNewFilesKeepTheirMode) {
  Repo repo;
  repo.write("keep.txt", "k\n");
  repo.commit_all("base");
  repo.write("run.sh", "#!/bin/sh\necho hi\n");
  sh("chmod +x run.sh", repo.path());
  repo.write("other.txt", "not asked about\n");
  // Both lines of the new file are chosen, so the whole file is staged.
  auto s = stage_lines(repo.path(), "run.sh", false, version_of(repo, "run.sh", false), {{}, {1, 2}});
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->status);
  EXPECT_EQ(pairs(s->status->staged), (testing::Entries{{"run.sh", "new"}}));
  EXPECT_TRUE(s->status->unstaged.empty());
  // other.txt is untracked too, yet it is absent because the answer covers only run.sh.
  EXPECT_TRUE(s->status->untracked.empty()) << "only the file acted on is answered";
  EXPECT_FALSE(s->diff) << "nothing is left unstaged";
  // The new index entry keeps the executable bit of the work tree file.
  EXPECT_EQ(repo.git("ls-files -s -- run.sh").substr(0, 6), "100755");
}

TEST(StageLines, RefusalsLeaveTheIndexByteIdentical) {
  Repo repo;
  repo.write("f.txt", numbered(1, 10));
  // The NUL byte is what makes git count the file as binary.
  repo.write("bin.dat", std::string("\0\1\2 binary", 11));
  repo.write("gone.txt", "gone\n");
  repo.commit_all("base");
  repo.write("f.txt", numbered(1, 9) + "ten\n");
  repo.write("bin.dat", std::string("\0\1\2 changed", 12));
  sh("rm gone.txt", repo.path());
  const std::string shown = version_of(repo, "f.txt", false);

  struct Case {
    const char* name;
    std::string file;
    bool staged;
    std::string version;
    ChosenLines chosen;
    std::string refusal;
  };
  const Case cases[] = {
      {"nothing chosen", "f.txt", false, shown, {}, "no lines were chosen"},
      {"a line that is not a change", "f.txt", false, shown, {{3}, {}},
       "the chosen lines are not in the change of \"f.txt\"; look at it again"},
      {"a version of before", "f.txt", false, "0:0", {{10}, {10}},
       "\"f.txt\" has changed since its diff was shown; look at it again"},
      {"a binary file", "bin.dat", false, version_of(repo, "bin.dat", false), {{1}, {1}},
       "\"bin.dat\" is a binary file; stage the whole file"},
      {"a file deleted in the work tree", "gone.txt", false, version_of(repo, "gone.txt", false), {{1}, {}},
       "\"gone.txt\" is deleted in the work tree; stage the whole file"},
      {"a path outside", "../f.txt", false, shown, {{10}, {}}, "refusing to stage a path containing '..': ../f.txt"},
  };
  // Read once, so every refusal below, and those after the loop, is compared with the same
  // untouched index.
  const std::string before = index_bytes(repo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = stage_lines(repo.path(), c.file, c.staged, c.version, c.chosen);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.refusal);
    EXPECT_EQ(index_bytes(repo), before);
  }

  // Changed on disk after its diff was shown: the version no longer matches.
  repo.write("f.txt", numbered(1, 9) + "ten, again\n");
  auto again = stage_lines(repo.path(), "f.txt", false, shown, {{10}, {10}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "\"f.txt\" has changed since its diff was shown; look at it again");
  EXPECT_EQ(index_bytes(repo), before);

  // The index locked by another process.
  const std::string fresh = version_of(repo, "f.txt", false);
  // An existing index.lock is how git marks the index as held by another process.
  repo.write(".git/index.lock", "");
  auto locked = stage_lines(repo.path(), "f.txt", false, fresh, {{10}, {10}});
  ASSERT_FALSE(locked);
  EXPECT_NE(locked.error().find("index is locked"), std::string::npos) << locked.error();
  EXPECT_EQ(index_bytes(repo), before);
}

TEST(StageLines, AConflictedFileIsRefused) {
  Repo repo;
  testing::conflicted_merge(repo);
  const std::string before = index_bytes(repo);
  // The refusal names the conflict although the version is bogus, so the conflict is reported
  // ahead of any version mismatch.
  auto s = stage_lines(repo.path(), "f.txt", false, "x:y", {{1}, {}});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "\"f.txt\" is in conflict; resolve it, then stage the whole file");
  EXPECT_EQ(index_bytes(repo), before);
}

TEST(DiscardLines, TheWorkTreeLosesExactlyTheChosenLines) {
  const struct {
    const char* name;
    std::string after;
    ChosenLines chosen;
    std::string config;
  } cases[] = {
      {"one hunk of two", "line 0\n" + numbered(1, 19) + "line 20 changed\n", {{20}, {21}}, ""},
      {"an addition only", numbered(1, 4) + "new\n" + numbered(5, 20), {{}, {5}}, ""},
      {"one removal put back", numbered(1, 4) + numbered(7, 20), {{6}, {}}, ""},
      {"no final newline", numbered(1, 19) + "last", {{20}, {20}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("f.txt", numbered(1, 20));
    repo.commit_all("base");
    repo.write("f.txt", c.after);
    // The odd mode proves the rewritten file keeps the mode it had.
    sh("chmod 751 f.txt", repo.path());
    Twin twin(repo);
    // Discarding is the cut diff applied in reverse to the work tree, without --cached.
    twin.apply(partial_patch(twin.git("diff --no-color -- f.txt"), c.chosen, true), "-R");
    const std::string index_before = index_bytes(repo);

    auto s = discard_lines(repo.path(), "f.txt", version_of(repo, "f.txt", false), c.chosen);
    ASSERT_TRUE(s) << s.error();
    expect_fresh_diff(repo, "f.txt", false, s->diff);
    EXPECT_EQ(read_file(repo / "f.txt"), read_file(twin / "f.txt"));
    EXPECT_EQ(index_bytes(repo), index_before) << "discarding never changes the index";
    EXPECT_EQ(sh("stat -c %a f.txt", repo.path()), "751\n");
  }
}

TEST(DiscardLines, KeepsTheWorkTreesLineEndingsAndRefusesWhatItMustNot) {
  Repo repo;
  repo.git("config core.autocrlf true");
  repo.write("f.txt", "a\nb\nc\n");
  repo.commit_all("base");
  repo.write("f.txt", "a\r\nB\r\nc\r\nd\r\n");
  auto s = discard_lines(repo.path(), "f.txt", version_of(repo, "f.txt", false), {{2}, {2}});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(read_file(repo / "f.txt"), "a\r\nb\r\nc\r\nd\r\n");

  repo.write("new.txt", "x\n");
  // The version is read before the rewrite below, so it is stale by the time it is used.
  const std::string stale = version_of(repo, "f.txt", false);
  repo.write("f.txt", "changed again\r\n");
  struct Case {
    const char* name;
    std::string file;
    std::string version;
    std::string refusal;
  };
  const Case cases[] = {
      {"an untracked file", "new.txt", version_of(repo, "new.txt", false),
       "\"new.txt\" is untracked; only the whole file can be deleted"},
      {"a file changed since", "f.txt", stale, "\"f.txt\" has changed since its diff was shown; look at it again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string on_disk = read_file(repo / c.file);
    // Both cases are refused on whole-file grounds, before the chosen line matters.
    auto r = discard_lines(repo.path(), c.file, c.version, {{}, {1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.refusal);
    EXPECT_EQ(read_file(repo / c.file), on_disk);
  }
}

TEST(DiscardPaths, RestoresTheIndexVersionAndDeletesUntrackedOnlyWhenAgreed) {
  Repo repo;
  repo.write("a.txt", "a1\n");
  repo.write("b.txt", "b1\n");
  repo.write("gone.txt", "gone\n");
  repo.commit_all("base");
  repo.write("a.txt", "a2 staged\n");
  repo.git("add a.txt");
  repo.write("a.txt", "a3 unstaged\n");
  repo.write("b.txt", "b2\n");
  sh("rm gone.txt", repo.path());
  repo.write("new.txt", "new\n");
  const std::string index_before = repo.git("ls-files -s");

  // One refusal changes nothing at all.
  auto refused = discard_paths(repo.path(), {"a.txt", "new.txt"}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "\"new.txt\" is untracked; deleting it needs its own confirmation");
  EXPECT_EQ(read_file(repo / "a.txt"), "a3 unstaged\n");

  // gone.txt, deleted in the work tree, counts as a change and is restored.
  auto s = discard_paths(repo.path(), {"a.txt", "b.txt", "gone.txt"}, false);
  ASSERT_TRUE(s) << s.error();
  // A file with staged changes goes back to its index content, not to HEAD's.
  EXPECT_EQ(read_file(repo / "a.txt"), "a2 staged\n") << "the staged content is what the file goes back to";
  EXPECT_EQ(read_file(repo / "b.txt"), "b1\n");
  EXPECT_EQ(read_file(repo / "gone.txt"), "gone\n");
  EXPECT_EQ(repo.git("ls-files -s"), index_before);
  // The answer is the status after the discard: a.txt is still staged against HEAD, and nothing is
  // left unstaged.
  EXPECT_EQ(pairs(s->staged), (testing::Entries{{"a.txt", "modified"}}));
  EXPECT_TRUE(s->unstaged.empty());
  EXPECT_EQ(pairs(s->untracked), (testing::Entries{{"new.txt", "new"}}));

  // With `untracked` true the untracked file is deleted.
  auto deleted = discard_paths(repo.path(), {"new.txt"}, true);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_TRUE(deleted->untracked.empty());
  EXPECT_EQ(sh("ls", repo.path()), "a.txt\nb.txt\ngone.txt\n");

  const struct {
    std::vector<std::string> paths;
    std::string refusal;
  } bad[] = {
      {{"missing.txt"}, "\"missing.txt\" has no change to discard"},
      {{"../x"}, "refusing to stage a path containing '..': ../x"},
      {{}, "no paths were given"},
  };
  for (const auto& c : bad) {
    auto r = discard_paths(repo.path(), c.paths, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.refusal);
  }
}

// The index file read for one path, in every version git writes, against
// `git ls-files -s`; and what the reader must leave alone.
TEST(IndexEntry, ReadsEveryPathAsGitListsIt) {
  Repo repo;
  repo.write("ab", "ab\n");
  repo.write("a-b", "ab\n");
  repo.write("a/b", "a/b\n");
  repo.write("a/b.c/d", "d\n");
  repo.write("dir/sub/deeper/name with spaces.txt", "s\n");
  repo.write("run.sh", "#!/bin/sh\n");
  // The symlink gives an entry of mode 120000, and chmod gives 100755.
  sh("chmod +x run.sh && ln -s ab link", repo.path());
  repo.commit_all("base");
  // Version 4 writes paths prefix-compressed, so the reader must rebuild each path from the one
  // before it.
  for (const char* version : {"2", "3", "4"}) {
    SCOPED_TRACE(std::string("index version ") + version);
    repo.git(std::string("update-index --index-version ") + version);
    for (const std::string& line : [&] {
           std::vector<std::string> lines;
           std::istringstream in(repo.git("ls-files -s"));
           for (std::string l; std::getline(in, l);) lines.push_back(l);
           return lines;
         }()) {
      // "<mode> <id> <stage>\t<path>"
      const std::string path = line.substr(line.find('\t') + 1);
      const auto entry = git::read_index_entry(repo / ".git/index", path);
      ASSERT_TRUE(entry) << path;
      ASSERT_TRUE(entry->present) << path;
      char mode[8];
      // Six octal digits, as ls-files prints the mode; the stage is always 0 in this clean index.
      std::snprintf(mode, sizeof mode, "%06o", entry->mode);
      EXPECT_EQ(std::string(mode) + " " + git::oid_hex(&entry->id) + " 0", line.substr(0, line.find('\t'))) << path;
    }
    // Empty names, directories and prefixes of present paths ("a", "a-", "dir/sub") must be read
    // as absent, not matched to a longer path.
    for (const char* absent : {"", "a", "a/", "a-", "zzz", "dir/sub"}) {
      const auto entry = git::read_index_entry(repo / ".git/index", absent);
      ASSERT_TRUE(entry) << absent;
      EXPECT_FALSE(entry->present) << absent;
    }
  }
  repo.git("update-index --index-version 2");
  // Entries git treats specially, and indexes whose entries are not all in the file.
  repo.git("update-index --assume-unchanged ab");
  // For these entries and indexes the reader gives no answer at all, unlike `present` false, which
  // means the index was read and the path is not in it.
  EXPECT_FALSE(git::read_index_entry(repo / ".git/index", "ab"));
  repo.git("update-index --no-assume-unchanged ab");
  // Skip-worktree is an extended flag, which needs index version 3.
  repo.git("update-index --index-version 3 --skip-worktree a-b");
  EXPECT_FALSE(git::read_index_entry(repo / ".git/index", "a-b"));
  repo.git("update-index --no-skip-worktree a-b");
  repo.write("new.txt", "n\n");
  repo.git("add -N new.txt");
  EXPECT_FALSE(git::read_index_entry(repo / ".git/index", "new.txt"));
  repo.git("rm -q --cached new.txt");
  repo.git("update-index --split-index");
  // With a split index, entries live in a shared file apart from .git/index, and a missing index
  // file also gives no answer.
  EXPECT_FALSE(git::read_index_entry(repo / ".git/index", "ab"));
  EXPECT_FALSE(git::read_index_entry(repo / "nowhere/index", "ab"));
}

// worktree_diff answers as the plain way does, for the changes the quick
// way makes and for those it leaves to the plain way.
TEST(WorktreeDiff, TheQuickWayAnswersAsThePlainOne) {
  Repo repo;
  // One file each that is marked binary, has diff turned off, or must use CRLF in the work tree.
  repo.write(".gitattributes", "*.bin binary\n*.nodiff -diff\n*.crlf text eol=crlf\n");
  repo.write("plain.txt", numbered(1, 30));
  repo.write("both.txt", numbered(1, 30));
  repo.write("image.bin", "not \0 text");
  repo.write("notes.nodiff", "some notes\n");
  repo.write("win.crlf", "one\ntwo\n");
  repo.write("mode.sh", "echo\n");
  repo.write("gone.txt", "gone\n");
  repo.write("dir/inner.txt", "inner\n");
  repo.write("conflict.txt", "base\n");
  repo.commit_all("base");
  repo.write("plain.txt", "top\n" + numbered(2, 30) + "end\n");
  repo.write("both.txt", numbered(1, 10) + "staged\n" + numbered(11, 30));
  repo.git("add both.txt");
  repo.write("both.txt", numbered(1, 10) + "staged\n" + numbered(11, 29) + "unstaged\n");
  repo.write("image.bin", "still \0 not text");
  repo.write("notes.nodiff", "other notes\n");
  repo.write("win.crlf", "one\r\ntwo\r\nthree\r\n");
  sh("chmod +x mode.sh && rm gone.txt", repo.path());
  repo.write("dir/inner.txt", "inner, changed\n");
  repo.git("add dir/inner.txt");
  repo.write("fresh.txt", "fresh\n");
  repo.write("staged-new.txt", "staged new\n");
  repo.git("add staged-new.txt");
  // `add -N` leaves an intent-to-add entry for fresh.txt, as IndexEntry shows the reader gives no
  // answer for.
  repo.git("add -N fresh.txt");

  const auto compare = [&](const char* what) {
    SCOPED_TRACE(what);
    // One libgit2 handle is opened per comparison and shared by all the plain readings in it.
    auto handle = testing::open_libgit2(repo);
    for (const char* file : {"plain.txt", "both.txt", "image.bin", "notes.nodiff", "win.crlf", "mode.sh", "gone.txt",
                             "dir/inner.txt", "fresh.txt", "staged-new.txt", "conflict.txt", "missing.txt"}) {
      for (const bool staged : {false, true}) {
        SCOPED_TRACE(std::string(file) + (staged ? " staged" : " unstaged"));
        auto quick = worktree_diff(repo.path(), file, staged);
        auto plain = plain_worktree_diff(handle.get(), file, staged);
        // Both ways must succeed or fail together, and a failure must carry the same text.
        ASSERT_EQ(bool(quick), bool(plain)) << (quick ? plain.error() : quick.error());
        if (quick) EXPECT_EQ(to_json_text(*quick), to_json_text(*plain));
        else EXPECT_EQ(quick.error(), plain.error());
      }
    }
  };
  compare("index version 2");
  // Attributes in the index only (git reads them there when the work tree has none).
  sh("rm .gitattributes", repo.path());
  compare("attributes in the index only");
  repo.git("checkout -- .gitattributes");
  repo.git("update-index --index-version 4");
  compare("index version 4");
  // A split index is one the index reader gives no answer for, so worktree_diff must still agree
  // with the plain way there.
  repo.git("update-index --split-index");
  compare("a split index");
}

TEST(LineCommands, DispatcherArguments) {
  Repo repo;
  repo.write("f.txt", "a\n");
  repo.commit_all("base");
  const struct {
    const char* command;
    nlohmann::json args;
    std::string error;
  } cases[] = {
      {"stage_lines", {{"path", repo.path()}, {"filePath", "f.txt"}, {"staged", false}, {"version", "x"}, {"removed", {0}}, {"added", nlohmann::json::array()}},
       "invalid args `removed` for command `stage_lines`: invalid value: 0, expected an integer from 1 to 4294967295"},
      {"stage_lines", {{"path", repo.path()}, {"filePath", "f.txt"}, {"staged", false}, {"version", "x"}, {"removed", nlohmann::json::array()}},
       "invalid args `added` for command `stage_lines`: command stage_lines missing required key added"},
      {"discard_lines", {{"path", repo.path()}, {"filePath", "f.txt"}, {"version", 1}},
       "invalid args `version` for command `discard_lines`: type must be string, but is number"},
      {"discard_paths", {{"path", repo.path()}, {"paths", {"f.txt"}}},
       "invalid args `untracked` for command `discard_paths`: command discard_paths missing required key untracked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The outer value is present because each command is known; the inner one holds the argument
    // error.
    auto r = dispatch(c.command, c.args);
    ASSERT_TRUE(r.has_value());
    // The errors show line numbers start at 1 and fit in 32 bits, that each missing key is named,
    // and that a version must be a string.
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error(), c.error);
  }
}

}  // namespace
}  // namespace vostrel
