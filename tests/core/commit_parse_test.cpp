// Raw commits parsed without libgit2 must read exactly as libgit2 reads the
// same object, or be declined and left to libgit2.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/git/commit_parse.hpp"
#include "core/git/libgit2.hpp"
#include "fixture.hpp"

namespace vostrel {
namespace {

using testing::open_libgit2;
using testing::Repo;

// Asks libgit2 for the repository's object database through git::make and falls back to a
// default-constructed Odb on failure, which the tests then reject with ASSERT_TRUE before writing
// any object.
git::Odb object_database(git_repository* repo) {
  return git::make<git::Odb>(git_repository_odb, repo).value_or(git::Odb());
}

// Reinterprets the string's bytes as the unsigned bytes the parsers take; the pointer stays valid
// only while `s` lives unchanged.
const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Writes `raw` as a commit object and compares what libgit2 reads from it
// with parse_commit_fields. Returns whether the parse accepted it.
bool same_as_libgit2(git_repository* repo, git_odb* odb, const std::string& raw) {
  git::CommitFields fields;
  // The parse runs first and on its own; only afterwards are the same bytes stored, so libgit2
  // reads exactly the object the parse saw.
  const bool accepted = git::parse_commit_fields(bytes_of(raw), raw.size(), fields);
  git_oid id;
  EXPECT_EQ(git_odb_write(&id, odb, raw.data(), raw.size(), GIT_OBJECT_COMMIT), 0);
  git_commit* lookup = nullptr;
  // A failed lookup means libgit2 refuses these bytes: its error is cleared so it cannot leak into
  // later cases, and the parse must have declined as well.
  if (git_commit_lookup(&lookup, repo, &id) < 0) {
    git_error_clear();
    EXPECT_FALSE(accepted) << "accepted what libgit2 refuses";
    return accepted;
  }
  git::Commit commit(lookup);
  // Declining a commit libgit2 can read is allowed, since the parse may leave any commit to
  // libgit2, so only accepted commits are compared field by field.
  if (!accepted) return false;
  const git_signature* author = git_commit_author(commit.get());
  EXPECT_EQ(fields.author_name, std::string_view(author->name));
  EXPECT_EQ(fields.author_email, std::string_view(author->email));
  EXPECT_EQ(fields.author_time, author->when.time);
  EXPECT_EQ(fields.committer_time, git_commit_committer(commit.get())->when.time);
  EXPECT_EQ(fields.summary, std::string_view(git_commit_summary(commit.get())));
  const unsigned n = git_commit_parentcount(commit.get());
  EXPECT_EQ(fields.parents.size(), n);
  // Bounded by both counts so that, after a size mismatch already reported above, the loop never
  // indexes past fields.parents.
  for (unsigned i = 0; i < n && i < fields.parents.size(); ++i) {
    EXPECT_TRUE(git_oid_equal(&fields.parents[i], git_commit_parent_id(commit.get(), i)));
  }
  // True means accepted and compared; a field that differs shows up as a test failure, not in the
  // return value.
  return true;
}

const std::string kTree = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
const std::string kParent1 = "parent 1111111111111111111111111111111111111111\n";
const std::string kParent2 = "parent 2222222222222222222222222222222222222222\n";

// Builds a tree line, one parent, the given author, a fixed committer at 1700000100 and then
// `rest`, which supplies its own blank line or further headers; commit_text(a, "\nm\n") has the
// message "m".
std::string commit_text(const std::string& author, const std::string& rest) {
  return kTree + kParent1 + "author " + author + "\ncommitter C <c@x> 1700000100 +0000\n" + rest;
}

TEST(CommitParse, FieldsReadAsLibgit2ReadsThem) {
  struct Case {
    const char* name;
    std::string raw;
    bool accepted;
  };
  // A well-formed author with time 1700000000 and zone +0100, used by most cases.
  const std::string a = "Ann Example <ann@example.com> 1700000000 +0100";
  // `accepted` is what parse_commit_fields must return; accepted cases must also match libgit2
  // field by field, while declined ones only have to be declined, whatever libgit2 makes of them.
  const std::vector<Case> cases = {
      {"plain", commit_text(a, "\nSubject line\n\nBody text.\n"), true},
      {"root", kTree + "author " + a + "\ncommitter " + a + "\n\nroot\n", true},
      {"octopus", kTree + kParent1 + kParent2 + kParent1 + "author " + a + "\ncommitter " + a + "\n\nm\n", true},
      {"name and e-mail padded", commit_text(" \t Ann  <  ann@x \t> 5 -0700", "\nm\n"), true},
      {"empty name and e-mail", commit_text("<> 5 +0000", "\nm\n"), true},
      {"UTF-8 and invalid bytes", commit_text("J\xc3\xbcrgen \xff <j@x> 5 +0000", "\nsumm\xc3\xa9 \xff\n"), true},
      {"subject over two lines", commit_text(a, "\nfirst\nsecond line\n\nbody\n"), true},
      {"leading newlines", commit_text(a, "\n\n\n\nafter blank lines\n"), true},
      {"leading spaces kept", commit_text(a, "\n  indented subject\n"), true},
      {"white space runs", commit_text(a, "\na \t b  \n\t c\r\nd\n"), true},
      {"line of only white space ends it", commit_text(a, "\nsubject\n \t \nnot summary\n"), true},
      {"carriage returns", commit_text(a, "\nsubject\r\n\r\nbody\r\n"), true},
      {"empty message", commit_text(a, "\n"), true},
      {"message without newline", commit_text(a, "\nno newline"), true},
      {"only white space", commit_text(a, "\n \t \n"), true},
      {"headers before the message",
       commit_text(a, "encoding ISO-8859-1\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n abc\n -----END\n\nsigned\n"),
       true},
      {"mergetag", commit_text(a, "mergetag object 1111111111111111111111111111111111111111\n type commit\n\nm\n"),
       true},
      // Declined: left to libgit2, whatever it makes of them.
      {"two author lines", kTree + "author " + a + "\nauthor B <b@x> 6 +0000\ncommitter " + a + "\n\nm\n", false},
      {"brackets in the name", commit_text("A <x> B <b@x> 5 +0000", "\nm\n"), false},
      {"no time zone", commit_text("A <a@x> 5", "\nm\n"), false},
      {"negative time", commit_text("A <a@x> -5 +0000", "\nm\n"), false},
      {"time too long", commit_text("A <a@x> 1234567890123456789 +0000", "\nm\n"), false},
      {"two spaces before the time", commit_text("A <a@x>  5 +0000", "\nm\n"), false},
      {"no blank line", commit_text(a, "encoding UTF-8\n"), false},
      {"NUL in the message", commit_text(a, std::string("\nbefore\0after\n", 14)), false},
      {"NUL in the name", commit_text(std::string("A\0B <a@x> 5 +0000", 17), "\nm\n"), false},
      {"upper-case parent",
       kTree + "parent ABCDEF1111111111111111111111111111111111\nauthor " + a + "\ncommitter " + a + "\n\nm\n", false},
      {"no author", kTree + kParent1 + "committer " + a + "\n\nm\n", false},
      {"no tree", kParent1 + "author " + a + "\ncommitter " + a + "\n\nm\n", false},
  };
  // One repository and object database serve every case, and each raw text is stored as its own
  // object.
  Repo repo;
  auto lg = open_libgit2(repo);
  const git::Odb odb = object_database(lg.get());
  ASSERT_TRUE(odb);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An unexpected accept or decline fails here, while differing fields fail inside
    // same_as_libgit2.
    EXPECT_EQ(same_as_libgit2(lg.get(), odb.get(), c.raw), c.accepted);
  }
}

// Thousands of commits made of awkward bytes: every one the parse accepts
// must read as libgit2 reads it, and it must decline all libgit2 refuses.
TEST(CommitParse, RandomCommitsReadAsLibgit2ReadsThem) {
  // A fixed seed makes every run build the same 3000 commits.
  std::mt19937 rng(20261216);
  // pick(n) draws uniformly from 0 to n-1, so pick(3) yields 0, 1 or 2.
  const auto pick = [&](int below) { return std::uniform_int_distribution<int>(0, below - 1)(rng); };
  // Letters mixed with several kinds of white space, control and non-ASCII bytes, quotes and angle
  // brackets, so that random names and e-mails reach both the accepted and the declined forms.
  const std::vector<std::string> text = {"a", "B", " ", " ",   "\t", "\r", "\v", "\f", "\x01", "\xc3\xa9",
                                         "\xff", ".", ",", ":", ";", "'", "\\", "\"", "<", ">"};
  const std::vector<std::string> message = {"a", "b", " ", "\t", "\n", "\n", "\r", "\v", "\f", "\xc3\xa9", "\xff"};
  // Draws a length from 0 to `longest` and appends that many random pieces; a piece may span
  // several bytes, so the result can be longer than `longest` bytes.
  const auto some = [&](const std::vector<std::string>& alphabet, int longest) {
    std::string s;
    for (int n = pick(longest + 1); n > 0; --n) s += alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))];
    return s;
  };
  // Malformed zones are mixed with good ones, and the empty entry drops the zone altogether, a
  // form the table expects to be declined.
  const std::vector<std::string> zones = {" +0100", " -0700", " +0000", "", " +01", " x"};
  // Two empty entries leave out the extra header half of the time.
  const std::vector<std::string> headers = {"", "", "encoding ISO-8859-1\n",
                                            "gpgsig -----BEGIN\n \n abc\n -----END\n"};
  Repo repo;
  auto lg = open_libgit2(repo);
  const git::Odb odb = object_database(lg.get());
  ASSERT_TRUE(odb);
  int accepted = 0;
  constexpr int kCommits = 3000;
  for (int i = 0; i < kCommits; ++i) {
    // Up to two leading zeros go before a number below 2000000000; pick(3) = 2 and a draw of 42
    // give "0042".
    const std::string time = std::string(static_cast<std::size_t>(pick(3)), '0') + std::to_string(pick(2000000000));
    // One author in eight gets two spaces before the time, which the table expects to be declined.
    const std::string author = some(text, 6) + "<" + some(text, 4) + ">" + (pick(8) == 0 ? "  " : " ") + time +
                               zones[static_cast<std::size_t>(pick(static_cast<int>(zones.size())))];
    // A parent appears half of the time, while the committer line is always well formed, so every
    // failure traces back to the author, the headers or the message.
    std::string raw = kTree + (pick(2) == 0 ? kParent1 : "") + "author " + author + "\ncommitter C <c@x> " +
                      std::to_string(pick(2000000000)) + " +0000\n" +
                      headers[static_cast<std::size_t>(pick(static_cast<int>(headers.size())))];
    // One commit in twenty lacks the blank line, so its message bytes run on as header text.
    if (pick(20) != 0) raw += "\n";
    raw += some(message, 24);
    SCOPED_TRACE(raw);
    if (same_as_libgit2(lg.get(), odb.get(), raw)) ++accepted;
    // Stops at the first failure, so the trace shows one offending raw text instead of thousands.
    if (::testing::Test::HasFailure()) break;
  }
  // Most of them take the fast way; otherwise this would prove little.
  EXPECT_GT(accepted, kCommits / 5);
}

// Raw commit text for the table below.
std::string raw_commit(const std::string& middle, const std::string& committer) {
  // Tree line, then `middle` (parent and author lines), the committer line, a blank line and a
  // one-line message.
  return "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n" + middle + "committer " + committer + "\n\nmessage\n";
}

// parse_walk_facts reads only the committer time and the parents, so it accepts forms that the
// field parse declines, such as two author lines, brackets in the name, a missing zone or leading
// zeros.
TEST(CommitParse, WalkFactsReadAsLibgit2ReadsThem) {
  const std::string p1 = "parent 1111111111111111111111111111111111111111\n";
  const std::string p2 = "parent 2222222222222222222222222222222222222222\n";
  const std::string author = "author A <a@x> 5 +0000\n";
  struct Case {
    const char* name;
    std::string raw;
    bool accepted;
    std::int64_t time;
    std::size_t parents;
  };
  // `time` and `parents` are checked only where `accepted` is true; declined cases carry zeros
  // that are never read.
  const std::vector<Case> cases = {
      {"plain", raw_commit(p1 + author, "C <c@x> 1700000000 +0100"), true, 1700000000, 1},
      {"root", raw_commit(author, "C <c@x> 42 -0700"), true, 42, 0},
      {"merge", raw_commit(p1 + p2 + author, "C <c@x> 7 +0000"), true, 7, 2},
      {"two author lines", raw_commit(p1 + author + author, "C <c@x> 8 +0000"), true, 8, 1},
      {"brackets in the name", raw_commit(p1 + author, "C <x> y <c@x> 10 +0000"), true, 10, 1},
      {"leading zeros", raw_commit(p1 + author, "C <c@x> 0011 +0000"), true, 11, 1},
      {"no time zone", raw_commit(p1 + author, "C <c@x> 12"), true, 12, 1},
      {"carriage return", raw_commit(p1 + author, "C <c@x> 13 +0000\r"), true, 13, 1},
      {"headers after the committer",
       "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n" + p1 + author +
           "committer C <c@x> 14 +0000\nencoding ISO-8859-1\ngpgsig -----BEGIN\n -----END\n\nm\n",
       true, 14, 1},
      // Everything below is left to libgit2.
      {"no author", raw_commit(p1, "C <c@x> 9 +0000"), false, 0, 0},
      {"negative time", raw_commit(p1 + author, "C <c@x> -5 +0000"), false, 0, 0},
      {"no time", raw_commit(p1 + author, "C <c@x>"), false, 0, 0},
      {"time too long", raw_commit(p1 + author, "C <c@x> 1234567890123456789 +0000"), false, 0, 0},
      {"space before the time", raw_commit(p1 + author, "C <c@x>  15 +0000"), false, 0, 0},
      {"upper-case parent", raw_commit("parent ABCDEF1111111111111111111111111111111111\n" + author, "C <c@x> 1 +0000"),
       false, 0, 0},
      {"short parent", raw_commit("parent 1111\n" + author, "C <c@x> 1 +0000"), false, 0, 0},
      {"no committer", "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n" + p1 + author + "\nmessage\n", false, 0, 0},
      {"no e-mail", raw_commit(p1 + author, "C c@x 16 +0000"), false, 0, 0},
      {"no tree", p1 + author + "committer C <c@x> 1 +0000\n", false, 0, 0},
  };
  Repo repo;
  auto lg = open_libgit2(repo);
  const git::Odb odb = object_database(lg.get());
  ASSERT_TRUE(odb);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Begins at -1 rather than a valid time, so an accepted parse that never stored one cannot
    // match an expected time.
    std::int64_t time = -1;
    std::vector<git_oid> parents;
    const bool accepted = git::parse_walk_facts(reinterpret_cast<const unsigned char*>(c.raw.data()), c.raw.size(),
                                                time, parents);
    EXPECT_EQ(accepted, c.accepted);
    // Declined cases are not written to libgit2, unlike in same_as_libgit2: here only the accepted
    // readings are compared.
    if (!accepted) continue;
    EXPECT_EQ(time, c.time);
    EXPECT_EQ(parents.size(), c.parents);
    // And libgit2 reads the same from the same bytes.
    git_oid id;
    ASSERT_EQ(git_odb_write(&id, odb.get(), c.raw.data(), c.raw.size(), GIT_OBJECT_COMMIT), 0);
    git_commit* raw = nullptr;
    // Every text this parse accepts must be one libgit2 reads too; libgit2's error text explains a
    // refusal.
    ASSERT_EQ(git_commit_lookup(&raw, lg.get(), &id), 0) << git::libgit2_error_text();
    git::Commit commit(raw);
    EXPECT_EQ(git_commit_committer(commit.get())->when.time, time);
    ASSERT_EQ(git_commit_parentcount(commit.get()), parents.size());
    // Parents must agree in order as well as in number, since the first parent is the one a walk
    // follows first.
    for (unsigned i = 0; i < parents.size(); ++i) {
      EXPECT_TRUE(git_oid_equal(git_commit_parent_id(commit.get(), i), &parents[i]));
    }
  }
}

}  // namespace
}  // namespace vostrel
