// blame must attribute every line as `git blame --porcelain` does: the same
// commit, line number and file name there, through edits, merges in which
// both sides changed the file, renames and re-added files.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <random>
#include <tuple>

#include "core/commands/blame.hpp"
#include "core/dispatch.hpp"
#include "core/git/blame_rename.hpp"
#include "file_support.hpp"
#include "fixture.hpp"
#include "history_support.hpp"

namespace vostrel {
namespace {

using testing::git_blame;
using testing::GitBlameLine;
using testing::lines;
using testing::Repo;
using testing::sh;

// Drops every trailing line feed and carriage return, so git's output, which ends in a newline,
// compares equal to a record joined without one.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Reduces each blamed line to its commit, source line number and path, the triple that git_blame
// parses from git's porcelain output, so the two lists compare element by element.
std::vector<GitBlameLine> ours(const Blame& b) {
  std::vector<GitBlameLine> out;
  for (const BlameLine& l : b.lines) out.push_back(GitBlameLine{l.commit, l.line, l.path});
  return out;
}

// The commits of a blame by id, each as its record writes it.
std::map<std::string, std::string> records(const std::vector<CommitInfo>& commits) {
  std::map<std::string, std::string> out;
  for (const CommitInfo& c : commits) {
    // Each commit is compared as its written JSON record, so every field write_commit_fields emits
    // takes part, not only the ones this test names.
    JsonWriter w;
    w.begin_object();
    write_commit_fields(w, c);
    w.end_object();
    // emplace keeps the first record of an id and reports false for a repeat, so a commit listed
    // twice fails here.
    EXPECT_TRUE(out.emplace(c.id, w.take()).second) << c.id << " listed twice";
  }
  return out;
}

// blame_chunk's answers from `skip` until done, with `budget` a call: their
// ranges joined into lines and their commits; every line named exactly once,
// progress that only grows, and the whole blame's flags.
struct Joined {
  // Indexed by line number minus one; resized to the line count that each answer reports.
  std::vector<GitBlameLine> lines;
  std::vector<CommitInfo> commits;
  // Every range in answer order, so a caller can index them by an answer's `next`, which counts
  // ranges.
  std::vector<BlameRange> ranges;
  std::uint64_t calls = 0;
};
Joined joined_chunks(BlameChunks& chunks, const Repo& repo, const std::string& commit, const std::string& file,
                     const Blame& whole, std::chrono::nanoseconds budget) {
  Joined out;
  // One flag per line, set when a range covers it, so a line covered by two ranges is caught.
  std::vector<bool> named;
  std::uint64_t skip = 0;
  // Running total of covered lines; each answer's own `attributed` must equal it once its ranges
  // are counted.
  std::uint64_t attributed = 0;
  for (bool done = false; !done;) {
    auto c = chunks.chunk(repo.path(), commit, file, skip, budget);
    EXPECT_TRUE(c.has_value()) << c.error();
    // On a failed call the joined part so far is returned; the expectation above has already
    // recorded the failure.
    if (!c) return out;
    ++out.calls;
    // Every answer repeats the whole blame's line count and truncation flag, whatever part of it
    // it carries.
    EXPECT_EQ(c->lines, whole.lines.size());
    EXPECT_EQ(c->truncated, whole.truncated);
    // `skip` and `next` count ranges, not lines: with skip 3 and two ranges answered, next must be
    // 5.
    EXPECT_EQ(c->next, skip + c->ranges.size());
    EXPECT_GE(c->attributed, attributed);
    out.lines.resize(c->lines);
    named.resize(c->lines);
    for (const BlameRange& r : c->ranges) {
      EXPECT_GE(r.count, 1u);
      for (std::uint64_t k = 0; k < r.count; ++k) {
        // Ranges number lines from 1: first 4 with count 2 covers indices 3 and 4, attributed to
        // source lines `line` and `line + 1`.
        const std::uint64_t at = r.first - 1 + k;
        EXPECT_LT(at, out.lines.size());
        // Returns instead of writing past the end when a range runs beyond the reported line
        // count.
        if (at >= out.lines.size()) return out;
        EXPECT_FALSE(named[at]) << "line " << at + 1 << " named twice";
        named[at] = true;
        out.lines[at] = GitBlameLine{r.commit, r.line + k, r.path};
        ++attributed;
      }
    }
    EXPECT_EQ(c->attributed, attributed);
    out.ranges.insert(out.ranges.end(), c->ranges.begin(), c->ranges.end());
    out.commits.insert(out.commits.end(), c->commits.begin(), c->commits.end());
    skip = c->next;
    done = c->done;
  }
  // Together with the no-duplicates check, a total equal to the line count means each line was
  // named exactly once.
  EXPECT_EQ(attributed, whole.lines.size());
  return out;
}

// The chunked blame, cut after every step and in one call, joined: the whole
// blame's lines and commits.
void expect_chunks_as_whole(const Repo& repo, const std::string& commit, const std::string& file, const Blame& whole) {
  // Both budgets must join to the same lines and records; the trace shows the hour as
  // 3600000000000 ns.
  for (const auto budget : {std::chrono::nanoseconds{0}, std::chrono::nanoseconds{std::chrono::hours{1}}}) {
    SCOPED_TRACE("budget " + std::to_string(budget.count()) + " ns");
    // A fresh BlameChunks for each budget, so a walk kept from the zero-budget run cannot answer
    // the one-hour run.
    BlameChunks chunks;
    const Joined j = joined_chunks(chunks, repo, commit, file, whole, budget);
    EXPECT_EQ(j.lines, ours(whole));
    EXPECT_EQ(records(j.commits), records(whole.commits));
    // Once the last chunk is answered no walk may be kept.
    EXPECT_FALSE(chunks.walking());
  }
}

// Our attribution and git's for one file, line by line; also every commit
// named has its record, as git log tells it.
void expect_as_git(const Repo& repo, const std::string& commit, const std::string& file) {
  SCOPED_TRACE(file + " at " + commit);
  auto b = blame(repo.path(), commit, file);
  ASSERT_TRUE(b.has_value()) << b.error();
  const auto theirs = git_blame(repo, commit, file);
  const auto mine = ours(*b);
  // Sizes are asserted first so the loop below never indexes past git's list.
  ASSERT_EQ(mine.size(), theirs.size());
  for (std::size_t i = 0; i < mine.size(); ++i) {
    EXPECT_EQ(mine[i], theirs[i]) << "line " << i + 1 << ": ours " << mine[i].commit << " " << mine[i].line << " "
                                  << mine[i].path << ", git's " << theirs[i].commit << " " << theirs[i].line << " "
                                  << theirs[i].path;
  }
  // None of these files reaches the size at which blame truncates; that case has its own test at
  // the end.
  EXPECT_FALSE(b->truncated);
  for (const CommitInfo& c : b->commits) {
    // Author, email, unix time, subject and parent ids, one per line; the record's fields are
    // joined below in the same order so both sides compare as one string.
    const std::string expected = trimmed(repo.git("log -1 --format=%an%n%ae%n%at%n%s%n%P " + c.id));
    std::string parents;
    // Parents are joined by single spaces with no leading space, the way %P prints them.
    for (const auto& p : c.parents) parents += (parents.empty() ? "" : " ") + p;
    EXPECT_EQ(trimmed(c.author + "\n" + c.email + "\n" + std::to_string(c.time) + "\n" + c.summary + "\n" + parents),
              expected);
  }
  // The chunked blame must agree with the whole one for every file checked against git.
  expect_chunks_as_whole(repo, commit, file, *b);
}

TEST(Blame, RandomHistoriesAgreeWithGit) {
  // Fixed seeds make each random history the same on every run.
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Repo repo;
    testing::random_file_history(repo, rng, 150);
    // Commits taken from git's commit-graph, and with its changed-path filters.
    if (seed == 2) repo.git("commit-graph write --reachable");
    if (seed == 4) repo.git("commit-graph write --reachable --changed-paths");
    // rev-list lists the newest commit first, so front() is HEAD.
    const auto commits = lines(repo.git("rev-list HEAD"));
    // Every file at HEAD, and every file a few older commits hold.
    std::vector<std::string> at{commits.front()};
    // Four more commits are drawn uniformly and may repeat HEAD or each other, which only repeats
    // a check.
    for (int i = 0; i < 4; ++i) at.push_back(commits[std::uniform_int_distribution<std::size_t>(0, commits.size() - 1)(rng)]);
    for (const std::string& c : at) {
      // ls-tree -r lists every file in that commit's tree, subdirectories included.
      for (const std::string& file : lines(repo.git("ls-tree -r --name-only " + c))) expect_as_git(repo, c, file);
    }
  }
}

// The cases git treats specially, each in its own small history.
TEST(Blame, RenamesMergesAndReAdditionsAsGit) {
  std::string numbered;
  // Forty distinct lines, so how much of a file survives a rename or edit is counted in whole
  // lines.
  for (int i = 1; i <= 40; ++i) numbered += "numbered line " + std::to_string(i) + "\n";
  // Appends " changed" to every line whose number is a multiple of `every`: edited(5) changes 8 of
  // the 40 lines, edited(3) 13, edited(1) all of them.
  const auto edited = [&](int every) {
    std::string out;
    for (int i = 1; i <= 40; ++i) out += "numbered line " + std::to_string(i) + (i % every == 0 ? " changed" : "") + "\n";
    return out;
  };
  struct Case {
    const char* name;
    std::function<std::string(Repo&)> build;  // answers the file to blame at HEAD
  };
  const Case cases[] = {
      {"renamed without edits",
       [&](Repo& r) {
         r.write("a.txt", numbered);
         r.commit_all("add", 1700000000);
         r.git("mv a.txt b.txt");
         r.commit_all("move", 1700000100);
         return std::string("b.txt");
       }},
      {"moved to another directory with edits (same base name, 75%)",
       [&](Repo& r) {
         r.write("a/f.txt", numbered);
         r.commit_all("add", 1700000000);
         // Moving directory a moves a/f.txt to b/f.txt, which is then edited before the one
         // commit.
         r.git("mv a b");
         r.write("b/f.txt", edited(5));
         r.commit_all("move", 1700000100);
         return std::string("b/f.txt");
       }},
      {"renamed with many edits (another name, 50%)",
       [&](Repo& r) {
         r.write("old.txt", numbered);
         r.write("other.txt", "something else\n");
         r.commit_all("add", 1700000000);
         r.git("rm -q old.txt");
         r.write("new.txt", edited(3));
         r.commit_all("rewrite", 1700000100);
         return std::string("new.txt");
       }},
      {"too different to be a rename",
       [&](Repo& r) {
         r.write("old.txt", numbered);
         r.commit_all("add", 1700000000);
         r.git("rm -q old.txt");
         // edited(1) changes all forty lines, leaving no line in common with old.txt.
         r.write("new.txt", edited(1));
         r.commit_all("rewrite", 1700000100);
         return std::string("new.txt");
       }},
      {"one of two identical files renamed",
       [&](Repo& r) {
         r.write("x/same.txt", numbered);
         r.write("y/other.txt", numbered);
         r.commit_all("add", 1700000000);
         r.git("rm -q x/same.txt y/other.txt");
         r.write("z/same.txt", numbered);
         r.commit_all("move", 1700000100);
         return std::string("z/same.txt");
       }},
      {"two identical files gone, neither of the new file's name",
       [&](Repo& r) {
         r.write("a/one.txt", numbered);
         r.write("b/two.txt", numbered);
         r.write("c/keep.txt", "kept\n");
         r.commit_all("add", 1700000000);
         r.git("rm -q a/one.txt b/two.txt");
         r.write("c/three.txt", numbered);
         r.commit_all("move", 1700000100);
         return std::string("c/three.txt");
       }},
      {"two identical files of the new file's name gone",
       [&](Repo& r) {
         r.write("x/same.txt", numbered);
         r.write("y/same.txt", numbered);
         r.commit_all("add", 1700000000);
         r.git("rm -q x/same.txt y/same.txt");
         r.write("z/same.txt", numbered);
         r.commit_all("move", 1700000100);
         return std::string("z/same.txt");
       }},
      {"two equally similar files gone",
       [&](Repo& r) {
         r.write("a/p.txt", numbered);
         r.write("b/q.txt", numbered);
         r.commit_all("add", 1700000000);
         r.git("rm -q a/p.txt b/q.txt");
         r.write("c/r.txt", edited(5));
         r.commit_all("move", 1700000100);
         return std::string("c/r.txt");
       }},
      {"deleted and added again",
       [&](Repo& r) {
         r.write("f.txt", numbered);
         r.commit_all("add", 1700000000);
         r.git("rm -q f.txt");
         r.commit_all("delete", 1700000100);
         r.write("f.txt", edited(4));
         r.commit_all("again", 1700000200);
         return std::string("f.txt");
       }},
      {"merge where each side changed the file",
       [&](Repo& r) {
         r.write("f.txt", numbered);
         r.commit_all("base", 1700000000);
         r.git("checkout -q -b side");
         r.write("f.txt", edited(7));
         r.commit_all("side", 1700000100);
         r.git("checkout -q main");
         std::string head_change = numbered;
         head_change.replace(0, 15, "first line changed\n");
         r.write("f.txt", head_change);
         r.commit_all("main", 1700000200);
         // The two sides conflict; `|| true` keeps the command from failing so the resolution
         // written next is committed as the merge.
         r.git("merge -q --no-edit side || true");
         std::string both = edited(7);
         both.replace(0, 15, "first line changed\n");
         r.write("f.txt", both + "added in the merge\n");
         r.commit_all("merge", 1700000300);
         return std::string("f.txt");
       }},
      {"merge taking one side whole",
       [&](Repo& r) {
         r.write("f.txt", numbered);
         r.commit_all("base", 1700000000);
         r.git("checkout -q -b side");
         r.write("f.txt", edited(6));
         r.commit_all("side", 1700000100);
         r.git("checkout -q main");
         r.write("g.txt", "other\n");
         r.commit_all("main", 1700000200);
         // main only added g.txt, so the merge's f.txt is side's edited(6) unchanged.
         r.git("merge -q --no-edit side");
         return std::string("f.txt");
       }},
      {"renamed on a side branch, merged",
       [&](Repo& r) {
         r.write("f.txt", numbered);
         r.commit_all("base", 1700000000);
         r.git("checkout -q -b side");
         r.git("mv f.txt g.txt");
         r.write("g.txt", edited(9));
         r.commit_all("side", 1700000100);
         r.git("checkout -q main");
         r.write("h.txt", "other\n");
         r.commit_all("main", 1700000200);
         r.git("merge -q --no-edit side");
         return std::string("g.txt");
       }},
      {"symlink made a file",
       [&](Repo& r) {
         // With core.symlinks on, `ln -s` run in the repository makes f a committed symbolic link
         // before it is replaced by a regular file.
         r.git("config core.symlinks true");
         sh("ln -s target f", r.path());
         r.commit_all("link", 1700000000);
         r.git("rm -q f");
         r.write("f", "target\nmore\n");
         r.commit_all("file", 1700000100);
         return std::string("f");
       }},
      {"CRLF and no line feed at the end",
       [&](Repo& r) {
         // Both versions use CRLF endings and lack a final line feed, so the last line has no
         // terminator.
         r.write("f.txt", "one\r\ntwo\r\nthree");
         r.commit_all("add", 1700000000);
         r.write("f.txt", "one\r\n2\r\nthree\r\nfour");
         r.commit_all("edit", 1700000100);
         return std::string("f.txt");
       }},
      {"a line added to a long run of equal lines (git cuts the common end before diffing)",
       [&](Repo& r) {
         std::string same;
         // Three thousand identical lines; prepending one more makes which "x" line is new a
         // choice only git's diff settles.
         for (int i = 0; i < 3000; ++i) same += "x\n";
         r.write("f.txt", same);
         r.commit_all("add", 1700000000);
         r.write("f.txt", "x\n" + same);
         r.commit_all("one more", 1700000100);
         return std::string("f.txt");
       }},
      {"empty file", [&](Repo& r) {
         // An empty file has zero lines; blame and git must both answer an empty list.
         r.write("f.txt", "");
         r.commit_all("add", 1700000000);
         return std::string("f.txt");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    const std::string file = c.build(repo);
    // Each case builds its history in a new repository and is blamed at its HEAD.
    expect_as_git(repo, repo.head(), file);
  }
}

TEST(Blame, SimilarityIsGitsMeasure) {
  // git prints a rename's score as a whole percentage, rounded down.
  Repo repo;
  std::string text;
  for (int i = 0; i < 60; ++i) text += "text line " + std::to_string(i) + "\n";
  // Adds a CRLF line and a line of 100 'y's, which the changed text alters by line ending and by
  // length.
  text += "a\r\nCRLF line\r\n" + std::string(100, 'y') + "\n";
  repo.write("a.txt", text);
  repo.commit_all("add");
  for (const int every : {2, 3, 4, 7, 20}) {
    std::string changed;
    for (int i = 0; i < 60; ++i) changed += "text line " + std::to_string(i) + (i % every == 0 ? "x\n" : "\n");
    // "a\r\n" becomes "a\n" and the 'y' line loses 10 characters, so the measure must treat line
    // endings and byte counts as git does.
    changed += "a\nCRLF line\r\n" + std::string(90, 'y') + "\n";
    repo.git("rm -q a.txt");
    repo.write("b.txt", changed);
    repo.git("add b.txt");
    // -M01 lowers git's rename threshold to 1%, so the deleted and added pair is always listed as
    // a rename with its score.
    const std::string status = repo.git("diff --cached -M01 --name-status HEAD");
    // Restores a.txt and drops b.txt, so every round starts from the committed text.
    repo.git("reset -q --hard HEAD");
    ASSERT_EQ(status.rfind("R", 0), 0u) << status;
    // substr(1) of "R075" followed by a tab reads 75; the ours side is scaled so 60000 is 100%,
    // with integer division rounding down, e.g. 45000 * 100 / 60000 = 75.
    EXPECT_EQ(std::stoi(status.substr(1)), git::git_similarity(text, changed) * 100 / 60000) << "every " << every;
  }
}

TEST(Blame, RefusesWhatIsNoTextFile) {
  Repo repo;
  // Three bytes with a NUL in the middle.
  repo.write("bin.dat", std::string("a\0b", 3));
  repo.write("dir/f.txt", "x\n");
  // A name made of markup characters, blamed below to show the path comes back as written.
  repo.write("<b>&.txt", "x\n");
  repo.git("add -A");
  // A gitlink entry (mode 160000) named sub, added to the index without any submodule checkout.
  repo.git("update-index --add --cacheinfo 160000,1111111111111111111111111111111111111111,sub");
  repo.git("commit -q -m files");
  const std::string head = repo.head();
  struct Refusal {
    std::string commit;
    std::string file;
    std::string error;
  };
  // Each case must fail with exactly this text, both for the whole blame and for the first chunk.
  const Refusal cases[] = {
      {head, "bin.dat", "\"bin.dat\" is a binary file; blame reads text files only"},
      {head, "dir", "\"dir\" is a directory, not a file"},
      {head, "sub", "\"sub\" is a submodule, not a file"},
      {head, "missing.txt", "no file \"missing.txt\" at this commit"},
      {head, "dir/", "no file \"dir/\" at this commit"},
      {head, "/dir/f.txt", "no file \"/dir/f.txt\" at this commit"},
      {head, "\xff<i>.txt", "no file \"\xEF\xBF\xBD<i>.txt\" at this commit"},
      {"not-an-id", "dir/f.txt", "invalid commit id"},
      {repo.git("rev-parse HEAD^{tree}").substr(0, 40), "dir/f.txt",
       "the requested type does not match the type in the ODB"},
  };
  // One chunker for all refusals: a failed call must not leave a walk kept for the next.
  BlameChunks chunks;
  for (const Refusal& c : cases) {
    auto b = blame(repo.path(), c.commit, c.file);
    ASSERT_FALSE(b.has_value()) << c.file;
    EXPECT_EQ(b.error(), c.error);
    auto chunk = chunks.chunk(repo.path(), c.commit, c.file, 0, kBlameChunkBudget);
    ASSERT_FALSE(chunk.has_value()) << c.file;
    EXPECT_EQ(chunk.error(), c.error);
    EXPECT_FALSE(chunks.walking());
  }
  auto markup = blame(repo.path(), head, "<b>&.txt");
  ASSERT_TRUE(markup.has_value()) << markup.error();
  // The path is answered unescaped, with its markup characters as written.
  EXPECT_EQ(markup->lines.at(0).path, "<b>&.txt");
}

// The kept walk goes on only for the blame it was started for: another file,
// commit or repository starts afresh, and a call for the one let go walks
// again and answers from its `skip` what a walk never cut would have.
TEST(BlameChunk, AnotherBlameStartsAfreshAndAStaleCallGoesOnWhereItWas) {
  Repo repo;
  std::string a;
  std::string b;
  // Twelve commits, each adding one line to a.txt and, on every third, one to b.txt, so a.txt's
  // lines come from 12 different commits and b.txt ends with 4 lines.
  for (int i = 0; i < 12; ++i) {
    a += "a line " + std::to_string(i) + "\n";
    if (i % 3 == 0) b += "b line " + std::to_string(i) + "\n";
    repo.write("a.txt", a);
    repo.write("b.txt", b);
    repo.commit_all("edit " + std::to_string(i), 1700000000 + i * 100);
  }
  Repo other;
  other.write("a.txt", "other\n");
  other.commit_all("other", 1700000000);
  const std::string head = repo.head();
  auto whole = blame(repo.path(), head, "a.txt");
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_EQ(whole->lines.size(), 12u);

  BlameChunks chunks;
  // A zero budget cuts each call short, so two calls leave the a.txt walk unfinished and kept.
  const std::chrono::nanoseconds step{0};
  auto first = chunks.chunk(repo.path(), head, "a.txt", 0, step);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_FALSE(first->done);
  auto second = chunks.chunk(repo.path(), head, "a.txt", first->next, step);
  ASSERT_TRUE(second.has_value()) << second.error();
  ASSERT_FALSE(second->done);
  // Both calls were answered from one walk.
  EXPECT_EQ(chunks.walks(), 1u);
  EXPECT_TRUE(chunks.walking());
  EXPECT_GT(chunks.kept_bytes(), 0u);

  // Asked again from the start: the same first ranges.
  auto again = chunks.chunk(repo.path(), head, "a.txt", 0, step);
  ASSERT_TRUE(again.has_value()) << again.error();
  // The kept walk has settled more by now, so this answer may list more ranges, but the ranges the
  // first call listed must come first, unchanged.
  ASSERT_GE(again->ranges.size(), first->ranges.size());
  for (std::size_t i = 0; i < first->ranges.size(); ++i) {
    EXPECT_EQ(again->ranges[i].first, first->ranges[i].first);
    EXPECT_EQ(again->ranges[i].commit, first->ranges[i].commit);
  }

  // Each of these lets the kept walk go.
  struct Other {
    std::string path;
    std::string commit;
    std::string file;
  };
  const Other others[] = {
      {repo.path(), head, "b.txt"},
      {repo.path(), repo.git("rev-parse HEAD~1").substr(0, 40), "a.txt"},
      {other.path(), other.head(), "a.txt"},
  };
  std::uint64_t walks = 1;
  for (const Other& o : others) {
    SCOPED_TRACE(o.path + " " + o.commit + " " + o.file);
    auto c = chunks.chunk(o.path, o.commit, o.file, 0, step);
    ASSERT_TRUE(c.has_value()) << c.error();
    // Another file, commit or repository starts a new walk, counted here.
    EXPECT_EQ(chunks.walks(), ++walks);
    // The stale blame walks again and goes on from where its caller was.
    Joined rest = joined_chunks(chunks, repo, head, "a.txt", *whole, step);
    EXPECT_EQ(chunks.walks(), ++walks);
    // The full list must reach at least as far as the second call's `next`, or the resume below
    // would index past it.
    ASSERT_GE(rest.ranges.size(), second->next);
  }
  // From where the second call stopped, against a fresh walk's lines.
  auto resumed = chunks.chunk(other.path(), other.head(), "a.txt", 0, step);
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  std::vector<BlameRange> tail;
  // Resumes from the second call's `next`, as a caller still holding that answer would.
  for (std::uint64_t skip = second->next;;) {
    auto c = chunks.chunk(repo.path(), head, "a.txt", skip, step);
    ASSERT_TRUE(c.has_value()) << c.error();
    tail.insert(tail.end(), c->ranges.begin(), c->ranges.end());
    skip = c->next;
    if (c->done) break;
  }
  BlameChunks fresh;
  // A walk never cut, in one call, is the reference for the resumed tail.
  const Joined all = joined_chunks(fresh, repo, head, "a.txt", *whole, std::chrono::hours{1});
  // Ranges before `second->next` plus the resumed tail must be exactly the full list; the tail is
  // compared field by field against the fresh list from that index.
  ASSERT_EQ(all.ranges.size(), second->next + tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const BlameRange& want = all.ranges[second->next + i];
    EXPECT_EQ(std::tie(tail[i].first, tail[i].count, tail[i].commit, tail[i].line, tail[i].path),
              std::tie(want.first, want.count, want.commit, want.line, want.path));
  }
  // A stale call far past what a fresh walk lists after one step (b.txt's
  // newest commit did not touch it: it settles nothing) answers no ranges.
  auto past = chunks.chunk(repo.path(), head, "b.txt", 1000, step);
  ASSERT_TRUE(past.has_value()) << past.error();
  EXPECT_TRUE(past->ranges.empty());
  EXPECT_EQ(past->next, 1000u);
  EXPECT_EQ(past->attributed, 0u);
  EXPECT_FALSE(past->done);
  // Walks a.txt to the end from the start, so the walk finishes and is released.
  auto back = chunks.chunk(repo.path(), head, "a.txt", 0, step);
  ASSERT_TRUE(back.has_value()) << back.error();
  for (std::uint64_t skip = back->next; !back->done; skip = back->next) {
    back = chunks.chunk(repo.path(), head, "a.txt", skip, step);
    ASSERT_TRUE(back.has_value()) << back.error();
  }

  // Once done, the walk is let go and a call answers no more ranges.
  EXPECT_FALSE(chunks.walking());
  // Skipping every range of the full list gets an answer that is done, lists nothing and still
  // counts all 12 lines attributed.
  auto after = chunks.chunk(repo.path(), head, "a.txt", all.ranges.size(), step);
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_TRUE(after->done);
  EXPECT_TRUE(after->ranges.empty());
  EXPECT_EQ(after->attributed, 12u);
}

// Past 1 MiB only the lines ending within it are answered, in chunks too.
TEST(BlameChunk, TruncatedAsTheWholeBlame) {
  Repo repo;
  std::string text;
  while (text.size() < (std::size_t{1} << 20) + 5000) text += "line " + std::to_string(text.size()) + "\n";
  repo.write("big.txt", text);
  repo.commit_all("add", 1700000000);
  // Inserted at the byte middle, which may fall inside a line and split it; either way the second
  // commit changes the file's middle.
  text.insert(text.size() / 2, "inserted\n");
  // The appended line lies beyond the first 1 MiB, so neither the whole blame nor the chunks may
  // answer it.
  text += "last\n";
  repo.write("big.txt", text);
  repo.commit_all("edit", 1700000100);
  auto whole = blame(repo.path(), repo.head(), "big.txt");
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_TRUE(whole->truncated);
  expect_chunks_as_whole(repo, repo.head(), "big.txt", *whole);
}

}  // namespace
}  // namespace vostrel
