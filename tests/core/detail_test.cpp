/*
 * Checks the commit inspection commands: commit_detail (a commit's metadata and its list of
 * changed files against the first parent), diff_file (one file's hunks in a commit) and
 * worktree_diff (a file's staged or unstaged hunks). It also checks the similarity signature and
 * metric used to find renames and copies. Each case builds a repository with the fixture and
 * compares the answer with exact JSON, with git's own diff output parsed into the same shape, or
 * with libgit2 run on its defaults. The DetailRoutes cases run commit_detail by its plain and
 * automatic routes, require the same JSON from both, and use the used_view flag to see which way
 * the automatic route went.
 */
#include <git2.h>
#include <git2/sys/hashsig.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/commands/detail.hpp"
#include "core/dispatch.hpp"
#include "core/git/libgit2.hpp"
#include "core/git/similarity.hpp"
#include "fixture.hpp"
#include "worktree_support.hpp"

namespace vostrel {
namespace {

using nlohmann::json;
using testing::quote;
using testing::Repo;
using testing::sh;

// Lossy conversion puts this three-byte sequence in place of undecodable bytes, and the path and
// line-text checks build their expected strings with it.
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string lines(int from, int to, const std::string& tag = "line") {
  std::string out;
  for (int i = from; i <= to; ++i) out += tag + " " + std::to_string(i) + "\n";
  return out;
}

// On error, records a non-fatal failure and returns an empty record, so the rest of the case still
// runs and reports its own mismatches.
CommitDetail detail_of(const Repo& repo, const std::string& id) {
  auto r = commit_detail(repo.path(), id);
  if (!r) ADD_FAILURE() << "commit_detail failed: " << r.error();
  return r ? *r : CommitDetail{};
}

// Same pattern as detail_of, for one file's diff; the failure message names the file asked for.
FileDiff diff_of(const Repo& repo, const std::string& id, const std::string& file) {
  auto r = diff_file(repo.path(), id, file);
  if (!r) ADD_FAILURE() << "diff_file(" << file << ") failed: " << r.error();
  return r ? *r : FileDiff{};
}

// Both path and status must match, because one path can appear twice: a file replaced by a symlink
// is listed as a deletion and an addition. Returns nullptr when there is no match.
const FileChange* find_file(const CommitDetail& d, const std::string& path, const std::string& status) {
  for (const auto& f : d.files) {
    if (f.path == path && f.status == status) return &f;
  }
  return nullptr;
}

// A commit with exactly the given message and author bytes, on top of HEAD's
// tree. Written as a raw object: git's porcelain would re-encode bytes that
// are not UTF-8.
std::string raw_commit(const Repo& repo, const std::string& message, const std::string& author = "Test Author",
                       const std::string& email = "author@example.com") {
  // Strips trailing newlines from git's output. For an all-newline string, find_last_not_of gives
  // npos and npos + 1 wraps to 0, so everything is erased.
  const auto trim = [](std::string s) { return s.erase(s.find_last_not_of('\n') + 1); };
  const std::string tree = trim(repo.git("rev-parse HEAD^{tree}"));
  const std::string parent = trim(repo.git("rev-parse HEAD"));
  // Fixed signatures: the author at 1600000000 +0200 and committer "C" at 1600000100 -0500. The
  // signature checks rely on these exact values.
  repo.write(".git/raw-commit", "tree " + tree + "\nparent " + parent + "\nauthor " + author + " <" + email +
                                    "> 1600000000 +0200\ncommitter C <c@example.com> 1600000100 -0500\n\n" +
                                    message);
  // --literally writes the bytes as given, and update-ref then moves HEAD's branch to the new
  // commit, so the next raw_commit builds on top of this one.
  const std::string id = trim(repo.git("hash-object -t commit -w --literally .git/raw-commit"));
  repo.git("update-ref HEAD " + id);
  return id;
}

// Compresses a hunk into one string: each line's origin, then its content, then "|". For example,
// " a|-b|+b|".
std::string join_lines(const DiffHunk& h) {
  std::string out;
  for (const auto& l : h.lines) out += l.origin + l.content + "|";
  return out;
}

// ---------------------------------------------------------------- commit_detail

TEST(CommitDetail, RecordForAnOrdinaryCommit) {
  Repo repo;
  repo.write("a.txt", lines(1, 10));
  repo.write("gone.txt", "bye\n");
  const std::string first = repo.commit_all("first", 1700000000);
  repo.write("a.txt", lines(1, 4) + "changed\n" + lines(6, 10) + "added\n");
  repo.write("new.txt", "x\ny\n");
  sh("rm gone.txt", repo.path());
  const std::string id = repo.commit_all("Subject line\n\nBody text.\n", 1700000100);

  auto r = handle_request("commit_detail", {{"path", repo.path()}, {"id", id}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // commit_all gives author and committer the same time, so both time fields read 1700000100.
  // Files appear in path order, and the body keeps its trailing newline.
  const std::string expected =
      R"({"id":")" + id +
      R"(","author":"Test Author","email":"author@example.com","time":1700000100,)"
      R"("committer":"Test Committer","committer_email":"committer@example.com","commit_time":1700000100,)"
      R"("summary":"Subject line","body":"Body text.\n","parents":[")" +
      first +
      R"("],"files":[)"
      R"({"path":"a.txt","old_path":null,"status":"modified","additions":2,"deletions":1,"binary":false},)"
      R"({"path":"gone.txt","old_path":null,"status":"deleted","additions":0,"deletions":1,"binary":false},)"
      R"({"path":"new.txt","old_path":null,"status":"added","additions":2,"deletions":0,"binary":false}],)"
      R"("truncated":false})";
  EXPECT_EQ(*r, expected);
}

TEST(CommitDetail, RootCommitListsEveryFileAsAdded) {
  Repo repo;
  repo.write("a.txt", "1\n2\n");
  repo.write("dir/b.txt", "3\n");
  const std::string id = repo.commit_all("root");
  // A root commit is compared with an empty tree, so every file is an addition.
  const auto d = detail_of(repo, id);
  EXPECT_TRUE(d.parents.empty());
  ASSERT_EQ(d.files.size(), 2u);
  for (const auto& f : d.files) {
    EXPECT_EQ(f.status, "added") << f.path;
    EXPECT_FALSE(f.old_path.has_value());
    EXPECT_EQ(f.deletions, 0u);
  }
  // Files come in path order: "a.txt" sorts before "dir/b.txt".
  EXPECT_EQ(d.files[0].path, "a.txt");
  EXPECT_EQ(d.files[0].additions, 2u);
  EXPECT_EQ(d.files[1].path, "dir/b.txt");
}

TEST(CommitDetail, MergeIsComparedWithItsFirstParentOnly) {
  Repo repo;
  repo.write("base.txt", "base\n");
  repo.commit_all("base");
  repo.git("checkout -q -b side");
  repo.write("side.txt", "from side\n");
  const std::string side = repo.commit_all("side");
  repo.git("checkout -q main");
  repo.write("main.txt", "from main\n");
  const std::string main_tip = repo.commit_all("main");
  // The merge brings side.txt into main, whose tip already has main.txt.
  repo.git("merge -q --no-edit side");
  const auto d = detail_of(repo, repo.head());
  EXPECT_EQ(d.parents, (std::vector<std::string>{main_tip, side}));
  // Only the first parent is compared, so main.txt, which that parent already holds, is not
  // listed.
  ASSERT_EQ(d.files.size(), 1u);
  EXPECT_EQ(d.files[0].path, "side.txt");
  EXPECT_EQ(d.files[0].status, "added");
}

TEST(CommitDetail, EmptyCommitHasNoFiles) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("one");
  // commit_all with nothing changed still records a commit, with a tree equal to its parent's.
  const auto d = detail_of(repo, repo.commit_all("empty"));
  EXPECT_TRUE(d.files.empty());
  EXPECT_FALSE(d.truncated);
}

TEST(CommitDetail, RenamesCopiesAndTypeChanges) {
  Repo repo;
  const std::string body = lines(1, 40);
  repo.write("moved.txt", body);
  repo.write("edited.txt", lines(1, 40, "edit"));
  repo.write("source.txt", lines(1, 40, "src"));
  repo.write("untouched.txt", lines(1, 40, "same"));
  repo.write("link", "target text\n");
  repo.write("tool.sh", "echo hi\n");
  // The length is given explicitly, so the leading NUL byte is kept and git treats the file as
  // binary.
  repo.write("image.bin", std::string("\x00\x01\x02 binary", 10));
  repo.commit_all("base");

  sh("git mv moved.txt renamed.txt", repo.path());
  sh("git mv edited.txt edited2.txt", repo.path());
  // One line of forty changes with the rename, so similarity stays high enough to pair edited.txt
  // with edited2.txt.
  repo.write("edited2.txt", lines(1, 39, "edit") + "new last line\n");
  repo.write("copy.txt", lines(1, 40, "src"));
  // source.txt is modified in the same commit, which makes it eligible as a copy source for
  // copy.txt.
  repo.write("source.txt", lines(1, 40, "src") + "appended\n");
  // Its source is unmodified, and the expected list below reports it as added, with 40 lines,
  // rather than copied.
  repo.write("copy_of_untouched.txt", lines(1, 40, "same"));
  // link changes from a file to a symlink, and tool.sh changes only its mode.
  sh("rm link && ln -s elsewhere link && chmod +x tool.sh", repo.path());
  repo.write("image.bin", std::string("\x00\x03\x04 binary!", 11));
  const auto d = detail_of(repo, repo.commit_all("moves"));

  struct Want {
    const char* path;
    const char* status;
    std::optional<std::string> old_path;
    std::uint64_t additions;
    std::uint64_t deletions;
    bool binary;
  };
  // Expected entries: a pure rename counts 0/0; an edited rename counts one line each way; the
  // link is split into a deletion and an addition; a mode-only change is modified with no lines;
  // the binary change counts no lines.
  const Want wants[] = {
      {"renamed.txt", "renamed", "moved.txt", 0, 0, false},
      {"edited2.txt", "renamed", "edited.txt", 1, 1, false},
      {"copy.txt", "copied", "source.txt", 0, 0, false},
      {"source.txt", "modified", std::nullopt, 1, 0, false},
      {"copy_of_untouched.txt", "added", std::nullopt, 40, 0, false},
      {"link", "deleted", std::nullopt, 0, 1, false},
      {"link", "added", std::nullopt, 1, 0, false},
      {"tool.sh", "modified", std::nullopt, 0, 0, false},
      {"image.bin", "modified", std::nullopt, 0, 0, true},
  };
  for (const auto& w : wants) {
    const FileChange* f = find_file(d, w.path, w.status);
    ASSERT_NE(f, nullptr) << w.path << " " << w.status;
    EXPECT_EQ(f->old_path, w.old_path) << w.path;
    EXPECT_EQ(f->additions, w.additions) << w.path;
    EXPECT_EQ(f->deletions, w.deletions) << w.path;
    EXPECT_EQ(f->binary, w.binary) << w.path;
  }
  // Exactly these nine entries and nothing more. None of them is reported as a typechange.
  EXPECT_EQ(d.files.size(), std::size(wants));
  for (const auto& f : d.files) EXPECT_NE(f.status, "typechange");
}

TEST(CommitDetail, FileListStopsAt4000Deltas) {
  // 4000 files fit exactly and 4001 overflow by one, which checks both sides of the limit.
  for (int count : {4000, 4001}) {
    Repo repo;
    repo.write("seed", "s\n");
    repo.commit_all("seed");
    // seq -w pads to a common width, so names sort in numeric order and d/f0001 comes first.
    sh("mkdir d && for i in $(seq -w 1 " + std::to_string(count) + "); do echo $i > d/f$i; done", repo.path());
    const auto d = detail_of(repo, repo.commit_all("many"));
    ASSERT_EQ(d.files.size(), 4000u) << count;
    EXPECT_EQ(d.truncated, count == 4001);
    // Delta order is path order: d/f4001, the last, is the one left out.
    EXPECT_EQ(d.files.front().path, "d/f0001");
    EXPECT_EQ(d.files.back().path, "d/f4000");
    EXPECT_EQ(d.files.back().additions, 1u);
  }
}

TEST(CommitDetail, MessageShapes) {
  // Each case pairs a raw message with the summary and body the record should give.
  struct Case {
    std::string message;
    std::string summary;
    std::string body;
  };
  // Expected shapes: the summary joins the first paragraph's lines with a space, and the body
  // starts after the first line, without the blank lines that lead into it. So "First line\nsecond
  // line\n\nrest\n" gives the body "second line\n\nrest\n". A one-line message has an empty body.
  const Case cases[] = {
      {"Subject\n\nA paragraph\nof two lines.\n", "Subject", "A paragraph\nof two lines.\n"},
      {"One line", "One line", ""},
      {"One line\n", "One line", ""},
      {"Subject\n\n\n\ntext", "Subject", "text"},
      {"First line\nsecond line\n\nrest\n", "First line second line", "second line\n\nrest\n"},
      {"Subject\n \n\tindented\n", "Subject", " \n\tindented\n"},
      {"Subject\r\n\r\nbody\r\n", "Subject", "\r\nbody\r\n"},
      {"", "", ""},
  };
  Repo repo;
  repo.write("a", "a\n");
  repo.commit_all("base");
  for (const auto& c : cases) {
    // raw_commit stores the exact bytes, so messages without a trailing newline or with CRLF reach
    // the command unchanged.
    const auto d = detail_of(repo, raw_commit(repo, c.message));
    EXPECT_EQ(d.body, c.body) << json(c.message).dump();
    // The summary is not checked for messages that contain carriage returns; only their body is.
    if (c.message.find('\r') == std::string::npos) {
      EXPECT_EQ(d.summary, c.summary) << json(c.message).dump();
    }
  }
}

TEST(CommitDetail, SignaturesAndUndecodableText) {
  Repo repo;
  repo.write("a", "a\n");
  repo.commit_all("base");

  // A name that is valid UTF-8 comes through byte for byte.
  auto d = detail_of(repo, raw_commit(repo, "Plain\n\nbody\n", "Ann \xC3\xA9", "ann@example.com"));
  EXPECT_EQ(d.author, "Ann \xC3\xA9");
  EXPECT_EQ(d.email, "ann@example.com");
  EXPECT_EQ(d.time, 1600000000);
  EXPECT_EQ(d.committer, "C");
  EXPECT_EQ(d.committer_email, "c@example.com");
  EXPECT_EQ(d.commit_time, 1600000100);

  // Invalid bytes in the subject, name and email make the fields fall back to fixed values rather
  // than being converted lossily, as paths are.
  d = detail_of(repo, raw_commit(repo, "Bad \xFF subject\n\nbody \xFE\n", "Bad \xE9name", "bad\xFF@example.com"));
  EXPECT_EQ(d.author, "(unknown)");
  EXPECT_EQ(d.email, "");
  EXPECT_EQ(d.summary, "(no message)");
  EXPECT_EQ(d.body, "");

  // Only the body is undecodable: the summary stays.
  d = detail_of(repo, raw_commit(repo, "Fine subject\n\nbody \xFE\n"));
  EXPECT_EQ(d.summary, "Fine subject");
  EXPECT_EQ(d.body, "");
}

TEST(CommitDetail, UndecodablePathsAreConvertedLossily) {
  Repo repo;
  repo.write("keep", "k\n");
  repo.commit_all("base");
  repo.write("bad\xFFname.txt", "x\n");
  const std::string id = repo.commit_all("bad name");
  const auto d = detail_of(repo, id);
  ASSERT_EQ(d.files.size(), 1u);
  // Each invalid byte in the path becomes one replacement sequence.
  EXPECT_EQ(d.files[0].path, std::string("bad") + kReplacement + "name.txt");

  // The page can only send the converted text back; it names no file.
  auto r = diff_file(repo.path(), id, d.files[0].path);
  ASSERT_FALSE(r.has_value());
  // The converted text names no path in the commit, so it matches nothing.
  EXPECT_EQ(r.error(), "no changes found for path: " + d.files[0].path);
  // The real bytes still find the file, and its path is converted.
  EXPECT_EQ(diff_of(repo, id, "bad\xFFname.txt").path, d.files[0].path);
}

TEST(CommitDetail, IdsAndRepositoryErrors) {
  Repo repo;
  repo.write("a", "a\n");
  const std::string id = repo.commit_all("one");
  std::string upper = id;
  // Uppercase hex is accepted, and the record reports the id in lowercase.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  auto ok = commit_detail(repo.path(), upper);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->id, id);

  // Each of these is refused before any lookup: empty, 41 characters, not hex, a non-hex final
  // character, and an embedded NUL.
  for (const std::string& bad : {std::string(), id + "0", std::string("xyz"), id.substr(0, 39) + "g",
                                id.substr(0, 10) + std::string(1, '\0') + id.substr(11)}) {
    auto r = commit_detail(repo.path(), bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), "invalid commit id") << json(bad).dump();
    auto f = diff_file(repo.path(), bad, "a");
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error(), "invalid commit id");
  }

  // A prefix stands for the id padded with zeros, which names no object.
  auto prefix = commit_detail(repo.path(), id.substr(0, 7));
  ASSERT_FALSE(prefix.has_value());
  EXPECT_NE(prefix.error().find("no match for id (" + id.substr(0, 7) + "000"), std::string::npos)
      << prefix.error();

  // Tree, blob and annotated-tag ids all give a type error from both commands. The tag is not
  // peeled to its commit.
  repo.git("tag -a -m note v1");
  const auto trim = [](std::string s) { return s.erase(s.find_last_not_of('\n') + 1); };
  for (const std::string& other : {trim(repo.git("rev-parse HEAD^{tree}")), trim(repo.git("rev-parse HEAD:a")),
                                   trim(repo.git("rev-parse v1"))}) {
    auto r = commit_detail(repo.path(), other);
    ASSERT_FALSE(r.has_value()) << other;
    EXPECT_NE(r.error().find("does not match the type"), std::string::npos) << r.error();
    auto f = diff_file(repo.path(), other, "a");
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error(), r.error());
  }

  // Forty hex digits that name no object give a lookup error, not "invalid commit id".
  auto missing = commit_detail(repo.path(), std::string(40, 'a'));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("no match for id"), std::string::npos) << missing.error();

  testing::TempDir empty;
  auto no_repo = commit_detail(empty.path(), id);
  ASSERT_FALSE(no_repo.has_value());
  EXPECT_NE(no_repo.error().find("could not find repository"), std::string::npos) << no_repo.error();
  // A repository path with an embedded NUL gives libgit2's error text.
  EXPECT_EQ(commit_detail(std::string("a\0b", 3), id).error(),
            "data contained a nul byte that could not be represented as a string");
}

TEST(CommitDetail, BareRepositoryIsAnsweredLikeAnyOther) {
  Repo repo;
  repo.write("a", "a\n");
  repo.commit_all("one");
  repo.write("a", "a\nb\n");
  const std::string id = repo.commit_all("two");
  testing::TempDir bare;
  // A bare clone holds the same objects but has no work tree.
  sh("git clone -q --bare " + quote(repo.path()) + " " + quote(bare / "b.git"));
  const auto in_work_tree = detail_of(repo, id);
  auto in_bare = commit_detail(bare / "b.git", id);
  ASSERT_TRUE(in_bare.has_value()) << in_bare.error();
  // The record and the diff must be identical, whether read from the work tree or from the bare
  // clone.
  EXPECT_EQ(to_json_text(*in_bare), to_json_text(in_work_tree));
  auto diff = diff_file(bare / "b.git", id, "a");
  ASSERT_TRUE(diff.has_value()) << diff.error();
  EXPECT_EQ(to_json_text(*diff), to_json_text(diff_of(repo, id, "a")));
}

TEST(CommitDetail, MissingBlobFailsTheWholeCommand) {
  Repo repo;
  repo.write("a", "a\n");
  repo.commit_all("one");
  repo.write("a", "a\nchanged\n");
  const std::string id = repo.commit_all("two");
  std::string blob = repo.git("rev-parse HEAD:a");
  blob.erase(blob.find_last_not_of('\n') + 1);
  // Deleting the loose object of the changed blob makes it unreadable.
  sh("rm -f .git/objects/" + blob.substr(0, 2) + "/" + blob.substr(2), repo.path());

  auto d = commit_detail(repo.path(), id);
  ASSERT_FALSE(d.has_value());
  // The whole command fails, and the error names the missing blob; there is no partial record.
  EXPECT_NE(d.error().find(blob), std::string::npos) << d.error();
  auto f = diff_file(repo.path(), id, "a");
  ASSERT_FALSE(f.has_value());
  EXPECT_NE(f.error().find(blob), std::string::npos) << f.error();
}

// ---------------------------------------------------------------- the bare view

// commit_detail on one route, as JSON text (every field of the record).
std::string detail_json(const Repo& repo, const std::string& id, DetailRoute route, bool* used_view = nullptr) {
  bool used = false;
  auto r = commit_detail(repo.path(), id, route, &used);
  if (used_view != nullptr) *used_view = used;
  if (!r) {
    ADD_FAILURE() << "commit_detail failed: " << r.error();
    return {};
  }
  return to_json_text(*r);
}

// Splits rev-list's newline-ended output into one id per entry.
std::vector<std::string> all_commits(const Repo& repo) {
  std::vector<std::string> out;
  const std::string revs = repo.git("rev-list --all");
  for (std::size_t start = 0, nl; (nl = revs.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(revs.substr(start, nl - start));
  }
  return out;
}

TEST(DetailRoutes, BareViewGivesThePlainAnswersForEveryKindOfChange) {
  Repo repo;
  // The NUL byte sits 9000 bytes in, past what binary detection inspects, so the file counts as
  // text, as the checks at the end of the case confirm.
  const std::string late_nul = std::string(9000, 'a') + std::string("\0", 1) + "\nafter\n";
  repo.write("a.txt", lines(1, 30));
  repo.write("crlf.txt", "one\r\ntwo\r\nthree\r\n");
  repo.write("bin.dat", std::string("\x00\x01\x02 head", 8) + lines(1, 5));
  repo.write("late_nul.txt", late_nul + lines(1, 5));
  repo.write("empty.txt", "");
  repo.write("tool.sh", "echo hi\n");
  repo.write("flip", "a file, then a link\n");
  repo.write("src/deep/er/code.c", lines(1, 50, "code"));
  repo.write("to_rename.txt", lines(1, 40, "ren"));
  repo.write("exact.txt", lines(1, 40, "exact"));
  repo.write("copy_source.txt", lines(1, 40, "cp"));
  // Thirty files of increasing length, every third of which is edited later, give many ordinary
  // modifications.
  for (int i = 0; i < 30; ++i) repo.write("many/f" + std::to_string(i), lines(1, 3 + i, "m"));
  sh("ln -s a.txt link", repo.path());
  repo.commit_all("base");

  repo.write("a.txt", lines(1, 10) + "edited\n" + lines(12, 31));
  repo.write("crlf.txt", "one\r\nTWO\r\nthree\r\n");
  repo.write("bin.dat", std::string("\x00\x01\x03 head", 8) + lines(1, 6));
  repo.write("late_nul.txt", late_nul + lines(1, 4) + "changed\n");
  repo.write("empty.txt", "now has a line\n");
  repo.write("new_empty.txt", "");
  repo.write("src/deep/er/code.c", lines(1, 49, "code"));
  repo.write("copy_source.txt", lines(1, 40, "cp") + "more\n");
  repo.write("copy.txt", lines(1, 40, "cp"));
  for (int i = 0; i < 30; i += 3) repo.write("many/f" + std::to_string(i), lines(1, 4 + i, "m"));
  // One commit mixes a mode change, a symlink retarget, a file becoming a symlink, and renames
  // into a new directory, one of them edited.
  sh("chmod +x tool.sh && rm link && ln -s crlf.txt link && rm flip && ln -s a.txt flip && "
     "mkdir moved && git mv to_rename.txt moved/renamed.txt && git mv exact.txt moved/exact.txt",
     repo.path());
  repo.write("moved/renamed.txt", lines(1, 39, "ren") + "last\n");
  const std::string every_kind = repo.commit_all("every kind of change");

  // The next commit undoes or reverses several of these: the binary file is removed, the mode is
  // restored, a symlink becomes a file again, and a rename moves the file back out.
  sh("git rm -q bin.dat && chmod -x tool.sh && git mv moved/exact.txt exact_again.txt && rm link", repo.path());
  repo.write("empty.txt", "");
  repo.write("link", "a link, then a file\n");
  repo.commit_all("back");
  const std::string gitlink = repo.head();
  // Adds a gitlink entry (mode 160000) named sub to the index, so the next commit records a
  // submodule pointer.
  repo.git("update-index --add --cacheinfo 160000," + gitlink + ",sub");
  repo.git("commit -q -m submodule");
  repo.commit_all("submodule gone");
  repo.commit_all("empty");
  // A .gitattributes that no changed path is below: the view is still taken.
  repo.write("elsewhere/.gitattributes", "* binary\n");

  const auto commits = all_commits(repo);
  // Six commits: base, every kind, back, submodule, submodule gone and empty.
  ASSERT_EQ(commits.size(), 6u);
  for (const auto& id : commits) {
    bool used_view = false;
    const std::string plain = detail_json(repo, id, DetailRoute::plain);
    // The automatic route must both take the view and give exactly the plain JSON for every
    // commit.
    EXPECT_EQ(detail_json(repo, id, DetailRoute::automatic, &used_view), plain) << id;
    EXPECT_TRUE(used_view) << id;
  }
  // The fixture reaches what it means to: binary by an early NUL only.
  const auto d = detail_of(repo, every_kind);
  ASSERT_NE(find_file(d, "bin.dat", "modified"), nullptr);
  EXPECT_TRUE(find_file(d, "bin.dat", "modified")->binary);
  ASSERT_NE(find_file(d, "late_nul.txt", "modified"), nullptr);
  EXPECT_FALSE(find_file(d, "late_nul.txt", "modified")->binary);
  EXPECT_EQ(find_file(d, "late_nul.txt", "modified")->additions, 1u);
}

TEST(DetailRoutes, BareViewAgreesAtTheFileListLimit) {
  Repo repo;
  repo.write("seed", "s\n");
  repo.commit_all("seed");
  sh("mkdir d && for i in $(seq -w 1 4001); do echo $i > d/f$i; done", repo.path());
  const std::string id = repo.commit_all("many");
  bool used_view = false;
  // At 4001 files, both routes truncate the list in the same way.
  EXPECT_EQ(detail_json(repo, id, DetailRoute::automatic, &used_view), detail_json(repo, id, DetailRoute::plain));
  EXPECT_TRUE(used_view);
}

TEST(DetailRoutes, LinkedWorkTreeSubdirectoryAndLinkedStartTakeTheViewToo) {
  Repo repo;
  repo.write("dir/a.txt", lines(1, 10));
  repo.commit_all("one");
  repo.write("dir/a.txt", lines(1, 11));
  sh("ln -s dir/a.txt alias", repo.path());
  const std::string id = repo.commit_all("two");
  testing::TempDir other;
  // A linked work tree, so a start from it must reach the same repository through its gitdir link.
  repo.git("worktree add -q " + quote(other / "wt") + " -b other");
  sh("ln -s " + quote(repo.path()) + " " + quote(other / "link"));
  // The start points are the linked work tree, a subdirectory of the main one, and a symlink to
  // the main work tree. Each must find the repository and still take the view.
  for (const std::string& start : {other / "wt", repo / "dir", other / "link"}) {
    bool used_view = false;
    auto plain = commit_detail(start, id, DetailRoute::plain, nullptr);
    auto viewed = commit_detail(start, id, DetailRoute::automatic, &used_view);
    ASSERT_TRUE(plain.has_value() && viewed.has_value()) << start;
    EXPECT_EQ(to_json_text(*viewed), to_json_text(*plain)) << start;
    EXPECT_TRUE(used_view) << start;
  }
}

// A file written for the test's whole process (the isolated home directory
// is libgit2's system and XDG search path), removed again.
struct ProcessFile {
  std::string path;
  ProcessFile(std::string p, const std::string& text) : path(std::move(p)) {
    std::ofstream(path, std::ios::binary) << text;
  }
  ~ProcessFile() { std::remove(path.c_str()); }
  ProcessFile(const ProcessFile&) = delete;
  ProcessFile& operator=(const ProcessFile&) = delete;
};

TEST(DetailRoutes, AnyAttributeFileThatMayApplyKeepsThePlainWay) {
  // The home directory is where libgit2 looks for the XDG and system attribute files in this
  // process, as ProcessFile's comment states.
  const std::string home = std::getenv("HOME");
  // What a case leaves outside its repository, removed after the case.
  std::unique_ptr<ProcessFile> process_file;
  std::unique_ptr<testing::TempDir> outside;
  struct Case {
    std::string name;
    std::function<void(const Repo&)> arrange;  // after the commits
    std::vector<std::string> binary;           // what the attributes make binary
    // out_of_view is true where the view_unchecked route, forced to use the view, gives a
    // different answer from the plain route.
    bool out_of_view;                          // the bare view cannot see it
  };
  const std::vector<Case> cases = {
      {"root .gitattributes, work tree only", [](const Repo& r) { r.write(".gitattributes", "*.txt binary\n"); },
       {"top.txt", "sub/inner.txt"}, true},
      {"subdirectory .gitattributes, work tree only",
       [](const Repo& r) { r.write("sub/.gitattributes", "*.c -diff\n"); }, {"sub/code.c"}, true},
      {"diff driver set in a subdirectory, declared binary in the configuration",
       [](const Repo& r) {
         // The attribute only names a diff driver, and the configuration then marks that driver as
         // binary, so the effect needs both files.
         r.write("sub/.gitattributes", "*.c diff=blob\n");
         r.git("config diff.blob.binary true");
       },
       {"sub/code.c"}, true},
      {"subdirectory .gitattributes in the index only",
       [](const Repo& r) {
         // Staged and then removed from disk, the attributes file exists only in the index.
         r.write("sub/.gitattributes", "inner.txt binary\n");
         r.git("add sub/.gitattributes");
         sh("rm sub/.gitattributes", r.path());
       },
       {"sub/inner.txt"}, true},
      {"info/attributes", [](const Repo& r) { r.write(".git/info/attributes", "top.txt binary\n"); }, {"top.txt"},
       false},
      {"core.attributesfile",
       [](const Repo& r) {
         r.write(".git/more-attributes", "*.txt -diff\n");
         r.git("config core.attributesfile " + quote(r / ".git/more-attributes"));
       },
       {"top.txt", "sub/inner.txt"}, false},
      {"XDG attributes file",
       [&](const Repo&) { process_file = std::make_unique<ProcessFile>(home + "/attributes", "*.c binary\n"); },
       {"sub/code.c"}, false},
      {"system gitattributes",
       [&](const Repo&) { process_file = std::make_unique<ProcessFile>(home + "/gitattributes", "sub/* -diff\n"); },
       {"sub/inner.txt", "sub/code.c"}, false},
      // libgit2 resolves links: the rules of a .gitattributes outside the
      // work tree then apply to every path they match.
      {"a directory replaced by a link out of the work tree",
       [&](const Repo& r) {
         outside = std::make_unique<testing::TempDir>();
         sh("mv sub " + quote(*outside / "sub") + " && echo '*.c binary' > " + quote(*outside / "sub/.gitattributes") +
                " && ln -s " + quote(*outside / "sub") + " sub",
            r.path());
       },
       {"sub/code.c"}, true},
      {"a file replaced by a link out of the work tree",
       [&](const Repo& r) {
         outside = std::make_unique<testing::TempDir>();
         sh("mv top.txt " + quote(outside->path()) + " && echo '* binary' > " + quote(*outside / ".gitattributes") +
                " && ln -s " + quote(*outside / "top.txt") + " top.txt",
            r.path());
       },
       {"top.txt"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("top.txt", lines(1, 20));
    repo.write("sub/inner.txt", lines(1, 20, "in"));
    repo.write("sub/code.c", lines(1, 20, "c"));
    repo.commit_all("one");
    repo.write("top.txt", lines(1, 21));
    repo.write("sub/inner.txt", lines(1, 21, "in"));
    repo.write("sub/code.c", lines(1, 21, "c"));
    const std::string id = repo.commit_all("two");
    // The rules are arranged after both commits, so they change how the diff is read without
    // changing any stored content.
    c.arrange(repo);

    // Starts as true, so only the call itself can make the check below pass.
    bool used_view = true;
    const std::string plain = detail_json(repo, id, DetailRoute::plain);
    EXPECT_EQ(detail_json(repo, id, DetailRoute::automatic, &used_view), plain);
    EXPECT_FALSE(used_view);
    // The attributes do change the answer, so taking the view would be wrong
    // wherever it cannot see them.
    auto d = commit_detail(repo.path(), id, DetailRoute::plain, nullptr);
    ASSERT_TRUE(d.has_value());
    ASSERT_EQ(d->files.size(), 3u);
    for (const auto& f : d->files) {
      const bool want = std::find(c.binary.begin(), c.binary.end(), f.path) != c.binary.end();
      EXPECT_EQ(f.binary, want) << f.path;
      // Each file gained one line, so a text file shows 1 addition and a file made binary by the
      // rules shows 0.
      EXPECT_EQ(f.additions, want ? 0u : 1u) << f.path;
    }
    // Where the view cannot see the rules, the forced view must differ from the plain answer.
    // Where it can see them, it must match.
    EXPECT_EQ(detail_json(repo, id, DetailRoute::view_unchecked) != plain, c.out_of_view);
    process_file.reset();
    outside.reset();
  }
}

// ---------------------------------------------------------------- diff_file

TEST(DiffFile, ModifiedInTheMiddle) {
  Repo repo;
  repo.write("f.txt", lines(1, 20));
  repo.commit_all("one");
  repo.write("f.txt", lines(1, 9) + "ten changed\n" + lines(11, 20));
  const std::string id = repo.commit_all("two");

  // The dispatcher's argument names differ from commit_detail's: "commit" and "filePath".
  auto r = handle_request("diff_file", {{"path", repo.path()}, {"commit", id}, {"filePath", "f.txt"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r,
            R"({"path":"f.txt","old_path":null,"binary":false,"hunks":[{"header":"@@ -7,7 +7,7 @@ line 6",)"
            R"("old_start":7,"old_lines":7,"new_start":7,"new_lines":7,"lines":[)"
            R"({"origin":" ","content":"line 7"},{"origin":" ","content":"line 8"},)"
            R"({"origin":" ","content":"line 9"},{"origin":"-","content":"line 10"},)"
            R"({"origin":"+","content":"ten changed"},{"origin":" ","content":"line 11"},)"
            R"({"origin":" ","content":"line 12"},{"origin":" ","content":"line 13"}]}],"truncated":false})");
}

TEST(DiffFile, HeaderKeepsFunctionContextWithoutTrailingSpace) {
  Repo repo;
  // The signature line ends in trailing space characters, which the header must drop.
  const std::string head = "int main(void)  \xE3\x80\x80\n{\n";
  std::string body;
  for (int i = 1; i <= 10; ++i) body += "\tstatement(" + std::to_string(i) + ");\n";
  repo.write("f.c", head + body + "}\n");
  repo.commit_all("one");
  const std::size_t eighth = body.find("\tstatement(8)");
  body.replace(eighth, 14, "\tchanged(8)");
  repo.write("f.c", head + body + "}\n");
  const auto d = diff_of(repo, repo.commit_all("two"), "f.c");
  ASSERT_EQ(d.hunks.size(), 1u);
  EXPECT_EQ(d.hunks[0].header, "@@ -7,7 +7,7 @@ int main(void)");
}

TEST(DiffFile, EndOfFileNewlineMarkersAreLeftOut) {
  Repo repo;
  repo.write("lost.txt", "a\nb\n");
  repo.write("gained.txt", "a\nb");
  repo.commit_all("one");
  repo.write("lost.txt", "a\nb");
  repo.write("gained.txt", "a\nb\n");
  const std::string id = repo.commit_all("two");
  for (const char* file : {"lost.txt", "gained.txt"}) {
    const auto d = diff_of(repo, id, file);
    ASSERT_EQ(d.hunks.size(), 1u) << file;
    // Both directions give the same three lines: the end-of-file newline markers are dropped,
    // leaving only the changed last line.
    EXPECT_EQ(join_lines(d.hunks[0]), " a|-b|+b|") << file;
  }
}

TEST(DiffFile, LineTextKeepsCarriageReturnsAndIsConvertedLossily) {
  Repo repo;
  repo.write("w.txt", "one\r\ntwo\r\n");
  repo.write("latin1.txt", "caf\xE9\n");
  repo.commit_all("one");
  repo.write("w.txt", "one\r\nzwei\r\n");
  repo.write("latin1.txt", "caf\xE9!\n");
  const std::string id = repo.commit_all("two");
  const auto d = diff_of(repo, id, "w.txt");
  ASSERT_EQ(d.hunks.size(), 1u);
  // Each line keeps its carriage return, and only the line break is removed.
  EXPECT_EQ(join_lines(d.hunks[0]), " one\r|-two\r|+zwei\r|");
  const auto latin1 = diff_of(repo, id, "latin1.txt");
  ASSERT_EQ(latin1.hunks.size(), 1u);
  // The invalid byte in each line becomes the replacement sequence.
  EXPECT_EQ(join_lines(latin1.hunks[0]), std::string("-caf") + kReplacement + "|+caf" + kReplacement + "!|");
}

TEST(DiffFile, BinaryAddedEmptyAndModeOnly) {
  Repo repo;
  repo.write("bin", std::string("\x00\x01", 2));
  repo.write("mode.sh", "echo\n");
  repo.commit_all("one");
  repo.write("bin", std::string("\x00\x02", 2));
  repo.write("added.txt", "x\ny\n");
  repo.write("empty.txt", "");
  sh("chmod +x mode.sh", repo.path());
  const std::string id = repo.commit_all("two");

  const auto bin = diff_of(repo, id, "bin");
  EXPECT_TRUE(bin.binary);
  // A binary change carries no hunks and is not truncated.
  EXPECT_TRUE(bin.hunks.empty());
  EXPECT_FALSE(bin.truncated);

  const auto added = diff_of(repo, id, "added.txt");
  EXPECT_FALSE(added.old_path.has_value());
  ASSERT_EQ(added.hunks.size(), 1u);
  EXPECT_EQ(added.hunks[0].old_start, 0u);
  EXPECT_EQ(added.hunks[0].old_lines, 0u);
  EXPECT_EQ(join_lines(added.hunks[0]), "+x|+y|");

  // A new empty file and a change of mode alone are both found by path, but neither has any hunks.
  for (const char* file : {"empty.txt", "mode.sh"}) {
    const auto d = diff_of(repo, id, file);
    EXPECT_EQ(d.path, file);
    EXPECT_FALSE(d.binary) << file;
    EXPECT_TRUE(d.hunks.empty()) << file;
    EXPECT_FALSE(d.truncated) << file;
  }
}

// ---------------------------------------------------------------- diff_file of renames and copies

// One file's diff as text, field by field, so that a mismatch reads as a diff.
std::string render(const std::string& path, const std::optional<std::string>& old_path, bool binary,
                   const std::vector<DiffHunk>& hunks) {
  // A missing old path is written as "(null)", so a null and an empty string are told apart.
  std::string out = "path " + path + "\nold_path " + old_path.value_or("(null)") + "\nbinary " +
                    (binary ? "true" : "false") + "\n";
  for (const auto& h : hunks) {
    out += h.header + " | " + std::to_string(h.old_start) + "," + std::to_string(h.old_lines) + " " +
           std::to_string(h.new_start) + "," + std::to_string(h.new_lines) + "\n";
    for (const auto& l : h.lines) out += l.origin + l.content + "\n";
  }
  return out;
}

std::string render(const FileDiff& d) { return render(d.path, d.old_path, d.binary, d.hunks); }

// `git diff` output read back into files of the record's shape: the new
// side's path, the old path of a rename or copy, hunks and lines.
struct GitFile {
  std::string path;
  std::optional<std::string> old_path;
  std::vector<DiffHunk> hunks;
};

// A line-by-line state machine. A "diff --git" line opens a file and clears in_hunk, so the next
// file's "---" and "+++" headers are not read as content. An "@@" line opens a hunk. Lines
// starting with a space, "+" or "-" inside a hunk become lines, and "\" marker lines are skipped.
std::vector<GitFile> parse_git_diff(const std::string& text) {
  std::vector<GitFile> files;
  bool in_hunk = false;
  const auto starts = [](const std::string& s, std::string_view with) { return s.rfind(with, 0) == 0; };
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string line = text.substr(start, nl - start);
    if (starts(line, "diff --git ")) {
      // The new path is taken after the last " b/", since git is run with the b/ prefix on the new
      // side.
      files.push_back({line.substr(line.rfind(" b/") + 3), std::nullopt, {}});
      in_hunk = false;
    } else if (files.empty()) {
      ADD_FAILURE() << "unexpected git output: " << line;
    } else if (starts(line, "@@ ")) {
      DiffHunk h;
      // A count left out of a range means 1 in unified diff format, so the counts start at 1 and
      // sscanf overwrites them only when a comma is present. "-5 +5,2" gives old 5,1 and new 5,2.
      unsigned os = 0, ol = 1, ns = 0, nl_count = 1;
      const std::string ranges = line.substr(3, line.find(" @@", 3) - 3);  // "-a[,b] +c[,d]"
      const std::string old_range = ranges.substr(1, ranges.find(' ') - 1);
      const std::string new_range = ranges.substr(ranges.find('+') + 1);
      std::sscanf(old_range.c_str(), "%u,%u", &os, &ol);
      std::sscanf(new_range.c_str(), "%u,%u", &ns, &nl_count);
      // Trailing blanks are trimmed from the header, to match the command's headers.
      h.header = line.substr(0, line.find_last_not_of(" \t") + 1);
      h.old_start = os;
      h.old_lines = ol;
      h.new_start = ns;
      h.new_lines = nl_count;
      files.back().hunks.push_back(h);
      in_hunk = true;
    } else if (in_hunk && !line.empty() && (line[0] == ' ' || line[0] == '+' || line[0] == '-')) {
      files.back().hunks.back().lines.push_back({std::string(1, line[0]), line.substr(1)});
    } else if (starts(line, "rename from ") || starts(line, "copy from ")) {
      // "rename from" and "copy from" lines both set the old path. The text after " from " is that
      // path.
      files.back().old_path = line.substr(line.find(" from ") + 6);
    }
  }
  return files;
}

// Whether git counts the file with `path` as its new side as binary: its
// patch says so only when the content changed, its numbers always do.
bool git_counts_binary(const Repo& repo, const std::string& args, const std::string& path) {
  const std::string out = repo.git("diff --numstat -z --no-ext-diff --no-textconv " + args);
  std::vector<std::string> fields;
  for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1) {
    fields.push_back(out.substr(start, end - start));
  }
  // "ADDED\tDELETED\tPATH", or "ADDED\tDELETED\t" then the old and new paths.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& counts = fields[i];
    std::string new_path = counts.substr(counts.rfind('\t') + 1);
    // For a rename or copy, -z leaves the path field empty and puts the old and new paths in the
    // next two fields, so the loop skips past both.
    if (new_path.empty() && i + 2 < fields.size()) {
      new_path = fields[i + 2];
      i += 2;
    }
    // A binary file has "-" for both counts.
    if (new_path == path) return counts.rfind("-\t-\t", 0) == 0;
  }
  ADD_FAILURE() << "git counts no file " << path;
  return false;
}

// The file git shows with `path` as its new side, rendered; empty if none.
std::string git_answer(const Repo& repo, const std::string& args, const std::string& path) {
  const auto files = parse_git_diff(
      repo.git("diff --no-color --no-ext-diff --no-textconv --src-prefix=a/ --dst-prefix=b/ " + args));
  for (const auto& f : files) {
    if (f.path == path) return render(f.path, f.old_path, git_counts_binary(repo, args, path), f.hunks);
  }
  return {};
}

TEST(DiffFileRenames, SameAnswerAsGitFindingRenamesAndCopies) {
  Repo repo;
  const std::string binary = std::string("\x00\x01\x02 bin\n", 8) + lines(1, 60, "bin");
  repo.write("mid.txt", lines(1, 60, "mid"));
  repo.write("pure.txt", lines(1, 30, "pure"));
  repo.write("source.txt", lines(1, 40, "src"));
  repo.write("app.py", lines(1, 180, "app"));
  repo.write("image.bin", binary);
  repo.write("same.bin", std::string("\x00\x07 same\n", 8) + lines(1, 30, "same"));
  repo.write("keep.txt", "unchanged\n");
  repo.write("tool", lines(1, 30, "tool"));
  const std::string parent = repo.commit_all("base");

  sh("mkdir -p src/lib assets && git mv mid.txt mid_renamed.txt && git mv pure.txt pure_renamed.txt && "
     "git mv app.py src/lib/application.py && git mv image.bin assets/image.bin && "
     "git mv same.bin assets/same.bin",
     repo.path());
  repo.write("mid_renamed.txt", lines(1, 29, "mid") + "thirty, edited\n" + lines(31, 60, "mid"));
  repo.write("source.txt", lines(1, 40, "src") + "appended\n");
  repo.write("source_copy.txt", lines(1, 19, "src") + "twenty, edited\ninserted\n" + lines(21, 40, "src"));
  repo.write("src/lib/application.py",
             "header\n" + lines(1, 89, "app") + "ninety, edited\n" + lines(91, 179, "app") + "last, edited\n");
  repo.write("assets/image.bin", binary + "one more line\n");
  repo.write("fresh.txt", lines(1, 12, "fresh"));
  const std::string id = repo.commit_all("moves");
  // The range from the parent to the commit, so git compares the same two trees the commit's
  // first-parent diff does.
  const std::string whole = parent + " " + id;
  sh("rm tool", repo.path());
  // tool was a file and becomes a directory holding a close copy of it, so the file becomes
  // tool/main.txt.
  repo.write("tool/main.txt", lines(1, 14, "tool") + "fifteen, edited\n" + lines(16, 30, "tool"));
  repo.write("tool/other.txt", lines(1, 5, "other"));
  repo.write("more/a.txt", lines(1, 5, "a"));
  const std::string into_directory = repo.commit_all("a file becomes a directory");

  struct Case {
    std::string name;
    std::string commit;
    std::string asked;
    // status names how commit_detail lists the asked path, and its cross-check is skipped when
    // status is empty.
    std::string status;                   // as commit_detail lists the file, "" when it is not listed
    std::optional<std::string> old_path;  // what diff_file answers
    std::string git_args;                 // git's comparison giving the same file
  };
  // Renames and copies are both turned on, matching how the command pairs files.
  const std::string renames = "--find-renames --find-copies " + whole;
  const std::vector<Case> cases = {
      {"rename with an edit in the middle", id, "mid_renamed.txt", "renamed", "mid.txt", renames},
      {"pure rename", id, "pure_renamed.txt", "renamed", "pure.txt", renames},
      {"copy with an edit", id, "source_copy.txt", "copied", "source.txt", renames},
      {"rename into another directory", id, "src/lib/application.py", "renamed", "app.py", renames},
      {"binary rename with an edit", id, "assets/image.bin", "renamed", "image.bin", renames},
      {"binary rename without an edit", id, "assets/same.bin", "renamed", "same.bin", renames},
      {"copy source, modified in place", id, "source.txt", "modified", std::nullopt, renames},
      {"added file that is not a rename", id, "fresh.txt", "added", std::nullopt, renames},
      // Asked alone, the old path is what the commit did to that path only.
      {"old path of a rename", id, "mid.txt", "", std::nullopt, whole + " -- mid.txt"},
      // A directory still shows its first changed file as the path alone gives it.
      {"directory holding a rename's new path", id, "src", "", std::nullopt, whole + " -- src"},
      {"rename into a directory of the file's own name", into_directory, "tool/main.txt", "renamed", "tool",
       "--find-renames --find-copies " + id + " " + into_directory},
      {"added beside it", into_directory, "tool/other.txt", "added", std::nullopt,
       "--find-renames --find-copies " + id + " " + into_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto detail = detail_of(repo, c.commit);
    const auto d = diff_of(repo, c.commit, c.asked);
    EXPECT_EQ(d.old_path, c.old_path);
    EXPECT_FALSE(d.truncated);
    // Git's answer is looked up by the path diff_file settled on, which may differ from the path
    // asked for (a directory resolves to a file).
    const std::string want = git_answer(repo, c.git_args, d.path);
    ASSERT_FALSE(want.empty()) << "git shows no file " << d.path;
    EXPECT_EQ(render(d), want);
    if (!c.status.empty()) {
      const FileChange* f = find_file(detail, c.asked, c.status);
      ASSERT_NE(f, nullptr) << c.asked << " " << c.status;
      // The file list and the diff must agree on pairing and on binary state.
      EXPECT_EQ(f->old_path, d.old_path);
      EXPECT_EQ(f->binary, d.binary);
    }
  }
  // What the fixture is meant to reach.
  EXPECT_EQ(diff_of(repo, id, "mid.txt").hunks.at(0).header, "@@ -1,60 +0,0 @@");
  EXPECT_TRUE(diff_of(repo, id, "pure_renamed.txt").hunks.empty());
  // Three hunks: the inserted header line, the middle edit, and the edited last line, far enough
  // apart not to merge.
  EXPECT_EQ(diff_of(repo, id, "src/lib/application.py").hunks.size(), 3u);
  EXPECT_TRUE(diff_of(repo, id, "assets/image.bin").binary);
}

// Many similar files moved, copied, edited and added at once, so that
// candidates compete for the same sources and some pairs sit near the
// threshold: every file's diff pairs it as the commit's file list does.
TEST(DiffFileRenames, EveryFilePairedAsTheFileListPairsIt) {
  Repo repo;
  // Deterministic pseudo-random lines from a fixed seed, drawn from a small vocabulary so that
  // texts resemble one another.
  auto text = [](int lines_count, int seed) {
    std::string out;
    std::mt19937 local(static_cast<unsigned>(seed));
    for (int i = 0; i < lines_count; ++i) out += "v " + std::to_string(local() % 50) + " " + std::to_string(i % 7) + "\n";
    return out;
  };
  // The first `keep` lines of a text, then fresh ones: similarity by degree.
  auto blend = [&](int seed, int keep, int fresh_seed) {
    const std::string base = text(40, seed);
    std::size_t cut = 0;
    for (int i = 0; i < keep; ++i) cut = base.find('\n', cut) + 1;
    return base.substr(0, cut) + text(40 - keep, fresh_seed + 1000);
  };
  for (int i = 0; i < 40; ++i) repo.write("src/f" + std::to_string(i), text(40, i % 10));
  const std::string parent = repo.commit_all("one");
  for (int i = 0; i < 40; ++i) {
    const std::string from = "src/f" + std::to_string(i);
    // Every fourth file is edited in place and so becomes a copy source. The next one in each
    // group of four is deleted and becomes a rename source. The rest stay unchanged.
    if (i % 4 == 0) {
      repo.write(from, text(40, i % 10) + "changed in place\n");  // a copy source
    } else if (i % 4 == 1) {
      sh("rm " + from, repo.path());  // a rename source, claimed by one of several look-alikes
    }
  }
  for (int i = 0; i < 60; ++i) {
    repo.write("dst/g" + std::to_string(i), blend(i % 10, 10 + (i * 7) % 31, i));
  }
  const std::string id = repo.commit_all("shuffle");

  const auto detail = detail_of(repo, id);
  std::map<std::string, int> seen;
  for (const auto& f : detail.files) {
    // Deleted entries are skipped because diff_file is asked by new path.
    if (f.status == "deleted") continue;
    SCOPED_TRACE(f.path + " " + f.status);
    ++seen[f.status];
    const auto d = diff_of(repo, id, f.path);
    EXPECT_EQ(d.old_path, f.old_path);
    EXPECT_EQ(d.binary, f.binary);
    // Counts the + and - lines in every hunk, to compare them with the numbers in the file list.
    std::uint64_t added = 0, deleted = 0;
    for (const auto& h : d.hunks) {
      for (const auto& l : h.lines) {
        added += l.origin == "+";
        deleted += l.origin == "-";
      }
    }
    EXPECT_EQ(added, f.additions);
    EXPECT_EQ(deleted, f.deletions);
  }
  // The fixture reaches what it means to.
  EXPECT_GE(seen["renamed"], 5);
  EXPECT_GE(seen["copied"], 5);
  EXPECT_GE(seen["added"], 5);
}

TEST(DiffFileRenames, PureRenameRecordThroughTheDispatcher) {
  Repo repo;
  repo.write("old.txt", lines(1, 5));
  repo.commit_all("one");
  sh("git mv old.txt new.txt", repo.path());
  const std::string id = repo.commit_all("rename");
  auto r = handle_request("diff_file", {{"path", repo.path()}, {"commit", id}, {"filePath", "new.txt"}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // A pure rename has an old path but no hunks.
  EXPECT_EQ(*r, R"({"path":"new.txt","old_path":"old.txt","binary":false,"hunks":[],"truncated":false})");
}

// ---------------------------------------------------------------- worktree_diff

TEST(WorktreeDiff, SameAnswerAsGitForEachKindOfChange) {
  Repo repo;
  const std::string binary = std::string("\x00\x01\x02 bin\n", 8) + lines(1, 20, "bin");
  repo.write("both.txt", lines(1, 30, "both"));
  repo.write("gone.txt", lines(1, 5, "gone"));
  repo.write("staged_gone.txt", lines(1, 5, "sg"));
  repo.write("moved.txt", lines(1, 40, "moved"));
  repo.write("image.bin", binary);
  repo.write("crlf.txt", "one\r\ntwo\r\nthree\r\n");
  repo.write("tail.txt", "no newline at the end");
  repo.commit_all("base");

  // Staged and then changed again, so the two sides differ.
  repo.write("both.txt", lines(1, 9, "both") + "ten, staged\n" + lines(11, 30, "both"));
  repo.write("new.txt", lines(1, 7, "new"));
  sh("git add both.txt new.txt && git rm -q staged_gone.txt && git mv moved.txt renamed.txt", repo.path());
  repo.write("renamed.txt", lines(1, 19, "moved") + "twenty, edited\n" + lines(21, 40, "moved"));
  sh("git add renamed.txt", repo.path());
  // both.txt is changed again after staging, so the index differs from both HEAD and the work
  // tree.
  repo.write("both.txt", lines(1, 9, "both") + "ten, staged\n" + lines(11, 29, "both") + "thirty, unstaged\n");
  sh("rm gone.txt", repo.path());
  repo.write("image.bin", binary + "more\n");
  repo.write("crlf.txt", "one\r\ntwo, edited\r\nthree\r\n");
  repo.write("tail.txt", "no newline at the end, still");

  struct Case {
    std::string name;
    std::string path;
    bool staged;
    std::optional<std::string> old_path;
    std::string git_args;  // git's comparison giving the same file
  };
  // The staged side is checked against git diff --cached (HEAD to index), and the unstaged side
  // against plain git diff (index to work tree).
  const std::vector<Case> cases = {
      {"staged side of a file changed twice", "both.txt", true, std::nullopt, "--cached"},
      {"unstaged side of it", "both.txt", false, std::nullopt, ""},
      {"staged new file", "new.txt", true, std::nullopt, "--cached"},
      {"staged deletion", "staged_gone.txt", true, std::nullopt, "--cached"},
      {"deleted in the work tree", "gone.txt", false, std::nullopt, ""},
      {"staged rename with an edit, paired across the index", "renamed.txt", true, "moved.txt", "--cached -M"},
      {"binary file", "image.bin", false, std::nullopt, ""},
      {"carriage returns kept", "crlf.txt", false, std::nullopt, ""},
      {"no newline at the end on either side", "tail.txt", false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The boolean chooses the staged side (true) or the unstaged side (false).
    auto d = worktree_diff(repo.path(), c.path, c.staged);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->old_path, c.old_path);
    const std::string want = git_answer(repo, c.git_args, d->path);
    ASSERT_FALSE(want.empty()) << "git shows no file " << d->path;
    EXPECT_EQ(render(*d), want);
  }
  EXPECT_TRUE(worktree_diff(repo.path(), "image.bin", false)->binary);
  // The fixture reaches both sides of the twice-changed file.
  EXPECT_NE(render(*worktree_diff(repo.path(), "both.txt", true)), render(*worktree_diff(repo.path(), "both.txt", false)));
}

TEST(WorktreeDiff, UntrackedFilesWholeAndWhatHasNoDiff) {
  Repo repo;
  repo.write("kept.txt", "kept\n");
  repo.commit_all("base");
  repo.write("notes/todo.txt", "first\nsecond\n");
  repo.write("<b>odd</b>.txt", "x\n");

  auto untracked = worktree_diff(repo.path(), "notes/todo.txt", false);
  ASSERT_TRUE(untracked.has_value()) << untracked.error();
  ASSERT_EQ(untracked->hunks.size(), 1u);
  // An untracked file is shown whole, as if added: no old lines, then all of its lines.
  EXPECT_EQ(untracked->hunks[0].header, "@@ -0,0 +1,2 @@");
  EXPECT_EQ(join_lines(untracked->hunks[0]), "+first|+second|");
  // A name that looks like a pattern or markup is that file alone.
  auto odd = worktree_diff(repo.path(), "<b>odd</b>.txt", false);
  ASSERT_TRUE(odd.has_value()) << odd.error();
  EXPECT_EQ(odd->path, "<b>odd</b>.txt");
  // An untracked file has nothing staged; an unchanged file nothing at all.
  EXPECT_EQ(worktree_diff(repo.path(), "notes/todo.txt", true).error(), "no changes found for path: notes/todo.txt");
  EXPECT_EQ(worktree_diff(repo.path(), "kept.txt", false).error(), "no changes found for path: kept.txt");
  EXPECT_EQ(worktree_diff(repo.path(), std::string("a\0b", 3), false).error(), "file path contains a NUL character");

  // An unborn HEAD: everything staged is new.
  Repo fresh;
  fresh.write("first.txt", "one\n");
  sh("git add first.txt", fresh.path());
  // With no HEAD commit, the staged side is compared with an empty tree.
  auto first = worktree_diff(fresh.path(), "first.txt", true);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(join_lines(first->hunks.at(0)), "+one|");

  // No work tree.
  testing::TempDir bare;
  sh("git init -q --bare .", bare.path());
  // A bare repository has no work tree to compare with.
  EXPECT_EQ(worktree_diff(bare.path(), "x", false).error(), std::string(git::kBareRepositoryText));
}

TEST(WorktreeDiff, AConflictedFileShowsItsMarkersAgainstOurSide) {
  Repo repo;
  testing::conflicted_merge(repo);
  auto shown = worktree_diff(repo.path(), "f.txt", false);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  EXPECT_EQ(shown->path, "f.txt");
  ASSERT_EQ(shown->hunks.size(), 1u);
  // Our side ("main") against the file git left with its markers.
  EXPECT_EQ(join_lines(shown->hunks[0]), "+<<<<<<< HEAD| main|+=======|+side|+>>>>>>> side|");
  // Nothing of it is staged yet.
  EXPECT_EQ(worktree_diff(repo.path(), "f.txt", true).error(), "\"f.txt\" is in conflict; resolve it, then stage it");
}

TEST(DiffFile, DirectoryPathShowsItsFirstChangedFile) {
  Repo repo;
  repo.write("dir/a.txt", "a\n");
  repo.write("dir/sub/b.txt", "b\n");
  repo.write("dirt.txt", "t\n");
  repo.commit_all("one");
  repo.write("dir/sub/b.txt", "b2\n");
  repo.write("dir/sub/c.txt", "c\n");
  repo.write("dirt.txt", "t2\n");
  const std::string id = repo.commit_all("two");
  // A directory, written with or without a slash, resolves to its first changed file in path
  // order. dir/a.txt is unchanged, so dir/sub/b.txt comes first.
  for (const char* asked : {"dir", "dir/", "dir/sub"}) EXPECT_EQ(diff_of(repo, id, asked).path, "dir/sub/b.txt");
  EXPECT_EQ(diff_of(repo, id, "dir/sub/c.txt").path, "dir/sub/c.txt");
  // A name that merely begins like the directory is another path.
  EXPECT_EQ(diff_of(repo, id, "dirt.txt").path, "dirt.txt");
}

TEST(DiffFile, PathErrors) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.write("same.txt", "s\n");
  repo.commit_all("one");
  repo.write("a.txt", "b\n");
  const std::string id = repo.commit_all("two");
  // An unchanged file, a missing path, a different case, the empty path, and a prefix of a file
  // name all give the same path-not-found error.
  for (const std::string& path : {std::string("same.txt"), std::string("nothing/here"), std::string("A.TXT"),
                                  std::string(), std::string("a")}) {
    auto r = diff_file(repo.path(), id, path);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error(), "no changes found for path: " + path);
  }
  auto nul = diff_file(repo.path(), id, std::string("a.txt\0junk", 10));
  ASSERT_FALSE(nul.has_value());
  // The NUL check comes before any lookup.
  EXPECT_EQ(nul.error(), "file path contains a NUL character");
}

// A file whose name reads as a wildcard pattern must give its own diff, and
// never another file's.
TEST(DiffFile, PathsAreMatchedLiterally) {
  const std::vector<std::string> names = {"a*b.txt", "a?c",      "d[1]/f", "[ab]",  "!bang",
                                          "back\\x", " spaced ", "*",      "q\\*z", "nl\nname"};
  Repo repo;
  // Files that each pattern would also match, changed in every commit.
  const std::vector<std::string> decoys = {"axb.txt", "abc", "d1/f", "a", "bang", "backx", "b", "q*z", "nl"};
  for (std::size_t i = 0; i < names.size(); ++i) repo.write(names[i], "old " + std::to_string(i) + "\n");
  for (const auto& n : decoys) repo.write(n, "old\n");
  repo.commit_all("one");
  for (const auto& n : decoys) repo.write(n, "new\n");
  // Only the decoys change in this commit, so each literal name must find nothing.
  const std::string decoys_only = repo.commit_all("decoys");
  for (const auto& n : names) {
    auto r = diff_file(repo.path(), decoys_only, n);
    ASSERT_FALSE(r.has_value()) << n << " gave " << (r ? r->path : "");
    EXPECT_EQ(r.error(), "no changes found for path: " + n);
  }
  for (std::size_t i = 0; i < names.size(); ++i) repo.write(names[i], "new " + std::to_string(i) + "\n");
  const std::string both = repo.commit_all("both");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto d = diff_of(repo, both, names[i]);
    EXPECT_EQ(d.path, names[i]);
    ASSERT_EQ(d.hunks.size(), 1u) << names[i];
    const std::string n = std::to_string(i);
    EXPECT_EQ(join_lines(d.hunks[0]), "-old " + n + "|+new " + n + "|") << names[i];
  }
  // A directory whose name holds pattern characters still shows what is below it.
  EXPECT_EQ(diff_of(repo, both, "d[1]").path, "d[1]/f");
}

TEST(DiffFile, HunkAndLineBounds) {
  Repo repo;
  std::string many;
  // 3010 lines. Every tenth one is edited, and ten lines apart with three lines of context is too
  // far for neighbouring hunks to merge, so this file gives 301 hunks and the other gives 300.
  for (int i = 0; i < 301 * 10; ++i) many += "l" + std::to_string(i) + "\n";
  std::string three_hundred;
  for (int i = 0; i < 300 * 10; ++i) three_hundred += "l" + std::to_string(i) + "\n";
  repo.write("301.txt", many);
  repo.write("300.txt", three_hundred);
  // Replacing all 2001 numbered lines makes one hunk of 4002 changed lines. The x at the end lies
  // more than six lines further down, so it forms a second hunk.
  repo.write("long.txt", lines(1, 2001, "old") + "tail 1\n" + lines(1, 10, "gap") + "x\n");
  repo.write("exact.txt", "");
  repo.write("exact_nl.txt", "");
  repo.commit_all("one");

  auto edit_every_tenth = [](const std::string& text) {
    std::string out;
    int i = 0;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1, ++i) {
      // Edits lines with i % 10 == 5, one in every block of ten.
      out += (i % 10 == 5 ? "changed " : "") + text.substr(start, nl + 1 - start);
    }
    return out;
  };
  repo.write("301.txt", edit_every_tenth(many));
  repo.write("300.txt", edit_every_tenth(three_hundred));
  // 2001 deleted lines and 2001 added ones in the first hunk; a second hunk
  // further down.
  repo.write("long.txt", lines(1, 2001, "new") + "tail 1\n" + lines(1, 10, "gap") + "y\n");
  // 2000 added lines, the last without a final line break: the marker line
  // follows the 2000th kept line.
  std::string exact = lines(1, 2000);
  exact.pop_back();
  repo.write("exact.txt", exact);
  repo.write("exact_nl.txt", lines(1, 2000));
  const std::string id = repo.commit_all("two");

  const auto d301 = diff_of(repo, id, "301.txt");
  // 301 hunks are cut to 300, with truncated set. Exactly 300 fit with no truncation.
  EXPECT_EQ(d301.hunks.size(), 300u);
  EXPECT_TRUE(d301.truncated);
  const auto d300 = diff_of(repo, id, "300.txt");
  EXPECT_EQ(d300.hunks.size(), 300u);
  EXPECT_FALSE(d300.truncated);

  const auto lng = diff_of(repo, id, "long.txt");
  ASSERT_EQ(lng.hunks.size(), 2u);
  EXPECT_TRUE(lng.truncated);
  // Lines are cut at 2000 per hunk, so the kept lines end with the 2000th deletion and no addition
  // is shown. The ranges still report the full 2001 changed lines plus three context lines on each
  // side.
  EXPECT_EQ(lng.hunks[0].lines.size(), 2000u);
  EXPECT_EQ(lng.hunks[0].old_lines, 2004u);
  EXPECT_EQ(lng.hunks[0].new_lines, 2004u);
  EXPECT_EQ(lng.hunks[0].lines.back().content, "old 2000");
  EXPECT_EQ(join_lines(lng.hunks[1]), " gap 8| gap 9| gap 10|-x|+y|");

  const auto ex = diff_of(repo, id, "exact.txt");
  ASSERT_EQ(ex.hunks.size(), 1u);
  EXPECT_EQ(ex.hunks[0].lines.size(), 2000u);
  EXPECT_EQ(ex.hunks[0].lines.back().content, "line 2000");
  EXPECT_TRUE(ex.truncated);
  // With a final line break there is no marker line, so exactly 2000 lines fit and nothing is
  // truncated.
  const auto ex_nl = diff_of(repo, id, "exact_nl.txt");
  ASSERT_EQ(ex_nl.hunks.size(), 1u);
  EXPECT_EQ(ex_nl.hunks[0].lines.size(), 2000u);
  EXPECT_FALSE(ex_nl.truncated);
}

TEST(DiffFile, CommitIdForms) {
  Repo repo;
  repo.write("a", "1\n");
  repo.commit_all("one");
  repo.write("a", "2\n");
  const std::string id = repo.commit_all("two");
  std::string upper = id;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // An uppercase id works here too.
  EXPECT_EQ(diff_of(repo, upper, "a").path, "a");
  // A seven-digit prefix is not resolved as an abbreviation. The lookup names no object.
  auto prefix = diff_file(repo.path(), id.substr(0, 7), "a");
  ASSERT_FALSE(prefix.has_value());
  EXPECT_NE(prefix.error().find("no match for id"), std::string::npos) << prefix.error();
}

// ---------------------------------------------------------------- same answers as plain libgit2

struct DeltaView {
  int status;
  std::string old_path, new_path;
  std::uint32_t old_mode, new_mode;
  std::string old_id, new_id;
  std::uint16_t similarity;
  bool operator==(const DeltaView&) const = default;
};

// gtest finds PrintTo through argument-dependent lookup and uses it to print a mismatched
// DeltaView as one readable line with octal modes and short ids.
void PrintTo(const DeltaView& d, std::ostream* os) {
  *os << "{" << d.status << " " << d.old_path << " " << std::oct << d.old_mode << " -> " << d.new_path << " "
      << d.new_mode << std::dec << " " << d.old_id.substr(0, 7) << ".." << d.new_id.substr(0, 7) << " sim "
      << d.similarity << "}";
}

std::vector<DeltaView> deltas(git_diff* diff) {
  std::vector<DeltaView> out;
  for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    // A side with no path is stored as "" instead of holding a null pointer.
    out.push_back({d->status, d->old_file.path ? d->old_file.path : "", d->new_file.path ? d->new_file.path : "",
                   d->old_file.mode, d->new_file.mode, git::oid_hex(&d->old_file.id), git::oid_hex(&d->new_file.id),
                   d->similarity});
  }
  return out;
}

// The commit's diff as libgit2 makes it with no help: every subtree read,
// default similarity measure.
std::vector<DeltaView> plain_libgit2(git_repository* repo, git_commit* commit, bool find) {
  auto new_tree = git::make<git::Tree>(git_commit_tree, commit);
  EXPECT_TRUE(new_tree.has_value());
  git::Tree old_tree;
  if (git_commit_parentcount(commit) > 0) {
    auto parent = git::make<git::Commit>(git_commit_parent, commit, 0U);
    EXPECT_TRUE(parent.has_value());
    // A root commit leaves old_tree empty, so the tree-to-tree diff lists every file as added.
    if (parent) old_tree = git::make<git::Tree>(git_commit_tree, parent->get()).value_or(git::Tree());
    EXPECT_TRUE(old_tree);
  }
  auto diff = git::make<git::Diff>(git_diff_tree_to_tree, repo, old_tree.get(),
                                   new_tree ? new_tree->get() : nullptr, nullptr);
  EXPECT_TRUE(diff.has_value());
  if (!diff) return {};
  if (find) {
    git_diff_find_options opts;
    git_diff_find_init_options(&opts, GIT_DIFF_FIND_OPTIONS_VERSION);
    // Renames and copies, with libgit2's own similarity measure.
    opts.flags = GIT_DIFF_FIND_RENAMES | GIT_DIFF_FIND_COPIES;
    EXPECT_EQ(git_diff_find_similar(diff->get(), &opts), 0);
  }
  return deltas(diff->get());
}

std::vector<DeltaView> ours(git_repository* repo, git_commit* commit, bool find) {
  // The command's first-parent diff, then the same search with SimilarityMetric in place of the
  // default measure. The deltas must come out identical, similarity scores included.
  auto diff = first_parent_diff(repo, commit, nullptr);
  EXPECT_TRUE(diff.has_value());
  if (!diff) return {};
  if (find) {
    git_diff_find_options opts;
    git_diff_find_init_options(&opts, GIT_DIFF_FIND_OPTIONS_VERSION);
    opts.flags = GIT_DIFF_FIND_RENAMES | GIT_DIFF_FIND_COPIES;
    // The metric object must outlive the search, because opts only keeps its raw pointer.
    git::SimilarityMetric metric;
    opts.metric = metric.get();
    EXPECT_EQ(git_diff_find_similar(diff->get(), &opts), 0);
  }
  return deltas(diff->get());
}

void expect_same_as_plain_libgit2(const Repo& repo) {
  auto opened = git::discover_repository(repo.path());
  ASSERT_TRUE(opened.has_value());
  // Every commit in the repository is compared, with the rename search both off and on.
  const std::string revs = repo.git("rev-list --all");
  std::size_t start = 0;
  int commits = 0;
  for (std::size_t nl; (nl = revs.find('\n', start)) != std::string::npos; start = nl + 1) {
    git_oid oid;
    ASSERT_EQ(git_oid_fromstrn(&oid, revs.data() + start, nl - start), 0);
    git_commit* raw = nullptr;
    ASSERT_EQ(git_commit_lookup(&raw, opened->get(), &oid), 0);
    git::Commit commit(raw);
    for (bool find : {false, true}) {
      const auto want = plain_libgit2(opened->get(), commit.get(), find);
      EXPECT_EQ(ours(opened->get(), commit.get(), find), want) << revs.substr(start, nl - start) << " find=" << find;
    }
    ++commits;
  }
  // Fewer than two commits would mean the fixture did not build what the case needs.
  EXPECT_GE(commits, 2);
}

TEST(FirstParentDiff, SameDeltasAsPlainLibgit2) {
  Repo repo;
  repo.write("a/deep/x.txt", lines(1, 30));
  repo.write("a/deep/y.txt", lines(1, 30, "y"));
  repo.write("a/same/z.txt", "z\n");
  repo.write("a.b", "dot\n");
  repo.write("flip", "file then dir\n");
  repo.write("dir2file/inner.txt", "inner\n");
  repo.write("sym", "s\n");
  repo.write("mode", "m\n");
  repo.write("odd [name]*?.txt", "odd\n");
  repo.commit_all("one");

  repo.write("a/deep/x.txt", lines(1, 29) + "changed\n");
  // Mixed changes: an edit, a rename into another directory, a file becoming a directory and the
  // reverse, a file becoming a symlink, a mode change, and a file whose name holds pattern
  // characters.
  sh("git mv a/deep/y.txt a/moved_y.txt && rm flip && mkdir flip && echo in > flip/file && "
     "rm -r dir2file && echo now a file > dir2file && rm sym && ln -s a.b sym && chmod +x mode && "
     "echo odd2 > 'odd [name]*?.txt'",
     repo.path());
  repo.write("a/copy_x.txt", lines(1, 30));
  repo.commit_all("mixed changes");
  repo.commit_all("empty");
  // A submodule entry, added and then moved to another commit.
  const std::string gitlink = repo.head();
  repo.git("update-index --add --cacheinfo 160000," + gitlink + ",sub");
  // The identity is given through the environment because this commit runs plain git instead of
  // the fixture helper.
  sh("GIT_AUTHOR_NAME=a GIT_AUTHOR_EMAIL=a@x GIT_COMMITTER_NAME=a GIT_COMMITTER_EMAIL=a@x git commit -q -m sub",
     repo.path());
  // The gitlink is moved to another commit id, which makes a modified submodule entry.
  repo.git("update-index --cacheinfo 160000," + repo.head() + ",sub");
  sh("GIT_AUTHOR_NAME=a GIT_AUTHOR_EMAIL=a@x GIT_COMMITTER_NAME=a GIT_COMMITTER_EMAIL=a@x git commit -q -m sub2",
     repo.path());
  expect_same_as_plain_libgit2(repo);
}

TEST(FirstParentDiff, SameRenamesAndCopiesAsLibgit2sOwnMeasure) {
  // Many similar files moved and copied at once, so that candidates compete,
  // and pairs get displaced during the search.
  Repo repo;
  // Fixed seeds make every run build the same files.
  std::mt19937 rng(7);
  auto text = [&](int lines_count, int seed) {
    std::string out;
    std::mt19937 local(static_cast<unsigned>(seed));
    for (int i = 0; i < lines_count; ++i) out += "v " + std::to_string(local() % 50) + " " + std::to_string(i % 7) + "\n";
    return out;
  };
  for (int i = 0; i < 60; ++i) repo.write("src/f" + std::to_string(i), text(20 + i % 30, i % 12));
  repo.write("tiny", "1\n2\n");
  repo.commit_all("one");
  for (int i = 0; i < 60; ++i) {
    const std::string from = "src/f" + std::to_string(i);
    std::string body = text(20 + i % 30, i % 12);
    if (i % 3 == 0) body += "edit " + std::to_string(rng() % 100) + "\n";
    // Every fourth file stays in place with an edit, and an exact earlier copy goes under copies/.
    // The others are removed and reappear under dst/, some with an added line.
    if (i % 4 == 0) {
      repo.write(from, body + "changed in place\n");
      repo.write("copies/c" + std::to_string(i), body);
    } else {
      sh("rm " + from, repo.path());
      repo.write("dst/g" + std::to_string(i), body);
    }
  }
  // A second file with the same content as tiny.
  repo.write("tiny2", "1\n2\n");
  repo.commit_all("shuffle");
  expect_same_as_plain_libgit2(repo);
}

TEST(SimilaritySignature, ScoresMatchLibgit2) {
  std::mt19937 rng(11);
  // The alphabet contains an embedded NUL. sizeof - 1 drops only the terminating one, so NUL bytes
  // can appear in the texts.
  const char alphabet[] = "ab \t\r\n\n\n\0xyz  \v\f";
  std::vector<std::string> texts;
  for (int t = 0; t < 300; ++t) {
    std::string s;
    const int kind = t % 4;
    // Four kinds of text: under 40 characters, under 400 characters, and up to 20000 units, where
    // the last two mix numbered lines into the random characters.
    const int n = kind == 0 ? static_cast<int>(rng() % 40) : kind == 1 ? static_cast<int>(rng() % 400)
                                                                       : static_cast<int>(rng() % 20000);
    for (int i = 0; i < n; ++i) {
      if (kind >= 2 && rng() % 3 == 0) {
        s += std::to_string(rng() % (kind == 3 ? 100000 : 50)) + "\n";
      } else {
        s += alphabet[rng() % (sizeof alphabet - 1)];
      }
    }
    if (kind == 2) s += std::string(200, 'z');  // a run longer than a hashed run
    texts.push_back(s);
    // Each text also appears with up to three bytes replaced by 'q', which gives pairs of near
    // matches.
    for (int k = 0; k < 3 && !s.empty(); ++k) s[rng() % s.size()] = 'q';
    texts.push_back(s);
  }
  int compared = 0;
  using HashSig = git::Handle<git_hashsig, git_hashsig_free>;
  std::vector<HashSig> theirs(texts.size());
  std::vector<git::SimilaritySignature> mine(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // libgit2's signature uses the same whitespace handling that the rename search uses by
    // default.
    theirs[i] = git::make<HashSig>(git_hashsig_create, texts[i].data(), texts[i].size(), GIT_HASHSIG_SMART_WHITESPACE)
                    .value_or(HashSig());
    const bool built = git::build_similarity_signature(mine[i], texts[i].data(), texts[i].size());
    // Both implementations must agree on which texts get a signature at all, since a null one
    // stands for content with too little to measure.
    ASSERT_EQ(theirs[i] != nullptr, built) << i;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = 0; j < texts.size(); ++j) {
      // Pairs with no signature are skipped, so only scores that exist are compared.
      if (theirs[i] == nullptr || theirs[j] == nullptr) continue;
      ASSERT_EQ(git::compare_similarity_signatures(mine[i], mine[j]),
                git_hashsig_compare(theirs[i].get(), theirs[j].get()))
          << i << " " << j;
      ++compared;
    }
  }
  // At least 10000 scored pairs, so most texts must get a signature.
  EXPECT_GT(compared, 10000);
}

TEST(SimilarityMetric, IndexedScoresMatchDirectComparison) {
  std::mt19937 rng(5);
  git::SimilarityMetric metric;
  git_diff_similarity_metric* m = metric.get();
  std::vector<void*> sigs;
  std::vector<git::SimilaritySignature> direct;
  for (int t = 0; t < 120; ++t) {
    std::string s;
    const int n = 5 + static_cast<int>(rng() % 400);
    for (int i = 0; i < n; ++i) s += std::to_string(rng() % 60) + (rng() % 5 == 0 ? "\n\n" : "\n");
    void* sig = nullptr;
    // The metric's callbacks are called as libgit2 would call them: returning 0 with a null
    // signature means no signature.
    ASSERT_EQ(m->buffer_signature(&sig, nullptr, s.data(), s.size(), m->payload), 0);
    git::SimilaritySignature d;
    ASSERT_EQ(sig != nullptr, git::build_similarity_signature(d, s.data(), s.size()));
    if (sig == nullptr) continue;
    sigs.push_back(sig);
    direct.push_back(d);
  }
  for (std::size_t i = 0; i < sigs.size(); ++i) {
    for (std::size_t j = 0; j < sigs.size(); ++j) {
      // Starts at -2 so a score the callback never wrote cannot pass as a match.
      int score = -2;
      ASSERT_EQ(m->similarity(&score, sigs[i], sigs[j], m->payload), 0);
      EXPECT_EQ(score, git::compare_similarity_signatures(direct[i], direct[j])) << i << " " << j;
    }
  }
  // The metric's own free callback releases each signature it created.
  for (void* s : sigs) m->free_signature(s, m->payload);
}

}  // namespace
}  // namespace vostrel
