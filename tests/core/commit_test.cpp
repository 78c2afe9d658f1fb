/*
 * Checks the commit command against throwaway repositories built with the fixture helpers. Each
 * case stages content with git, calls commit (or the dispatcher), then reads the result back
 * through git's plumbing to check the stored message, parents, signatures, refs and index.
 * Refusals are checked for their exact error text. Most refusals also compare a ref snapshot (and,
 * for the identity case, the loose-object count) before and after the call, so a refusal must also
 * write nothing. stored_message, parents and is_full_hex_id turn git's output into strings that
 * can be compared directly.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/commands/commit.hpp"
#include "core/dispatch.hpp"
#include "core/git/libgit2.hpp"
#include "fixture.hpp"
#include "worktree_support.hpp"

namespace vostrel {
namespace {

using testing::conflicted_merge;
using testing::diverged_branches;
using testing::ref_snapshot;
using testing::Repo;
using testing::set_identity;
using testing::sh;
using testing::status_of;

// The exact error text expected when the name, the email or both are missing. The dash is written
// as a Unicode escape, so the comparison is made on its UTF-8 bytes.
const char* const kIdentityText = "no git identity configured \u2014 set user.name and user.email in your git config";

// The raw message bytes of a commit object (everything after the header).
std::string stored_message(const Repo& repo, const std::string& id) {
  // cat-file prints the header lines, then one blank line, then the message bytes unchanged, so
  // everything after the first "\n\n" is the message as stored.
  const std::string raw = repo.git("cat-file commit " + id);
  return raw.substr(raw.find("\n\n") + 2);
}

std::string parents(const Repo& repo, const std::string& id) {
  // %P prints the parent ids separated by spaces, followed by a newline. pop_back drops that
  // newline, so a root commit gives "" and a merge gives "first second".
  std::string out = repo.git("log -1 --format=%P " + id);
  out.pop_back();
  return out;
}

// Accepts only a full 40-digit id in lowercase hex; an abbreviation or an uppercase id fails.
bool is_full_hex_id(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{40}")); }

TEST(Commit, WhiteSpaceOnlyMessagesAreRefusedBeforeOpening) {
  // Every message here is made only of whitespace characters: ASCII blanks and controls, the
  // no-break space, the ideographic space, the line and paragraph separators and others. The path
  // names no repository, so getting the emptiness error proves that the check runs before any
  // repository is opened.
  const char* messages[] = {"", " ", " \t\r\n\v\f", "\u00a0", "\u3000\u2028\u2029\u205f\u202f\u1680\u0085",
                            "\u2000\u200a \n"};
  for (const char* m : messages) {
    auto r = commit("/no/such/repository", m);
    ASSERT_FALSE(r) << m;
    EXPECT_EQ(r.error(), "commit message is empty");
  }
  // A zero-width space is not White_Space, so the message is not empty.
  auto zw = commit("/no/such/repository", "\u200b");
  ASSERT_FALSE(zw);
  // Any other error, in practice the failure to open the path, shows that the emptiness check
  // accepted the message.
  EXPECT_NE(zw.error(), "commit message is empty");
}

TEST(Commit, StoresTheTrimmedMessageWithTheConfiguredIdentity) {
  Repo repo;
  repo.write("a.txt", "a\n");
  const std::string base = repo.commit_all("base");
  set_identity(repo);
  repo.write("a.txt", "b\n");
  repo.git("add a.txt");

  // Blank lines and whitespace at the start and the end are stripped, including the no-break and
  // ideographic spaces. The no-break space inside the title, the blank line and the body's
  // indentation stay, giving the message expected below.
  auto id = commit(repo.path(), "\n\u00a0 \n  Title\u00a0line\n\n    indented body\n\t\n \u3000");
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(is_full_hex_id(*id)) << *id;
  EXPECT_EQ(repo.head(), *id);
  EXPECT_EQ(parents(repo, *id), base);
  EXPECT_EQ(stored_message(repo, *id), "Title\u00a0line\n\n    indented body");
  const std::string raw = repo.git("cat-file commit " + *id);
  // No encoding header is written, so the message is stored in git's default encoding.
  EXPECT_EQ(raw.find("encoding"), std::string::npos);
  // Author and committer are the same signature, time included.
  EXPECT_EQ(repo.git("log -1 --format='%an <%ae> %at|%cn <%ce> %ct' " + *id),
            repo.git("log -1 --format='%cn <%ce> %ct|%an <%ae> %at' " + *id));
  // The author is the identity that set_identity configured, not the fixture's own commit
  // identity.
  EXPECT_EQ(repo.git("log -1 --format='%an <%ae>' " + *id), "Ada Lovelace <ada@example.com>\n");
  // After the commit, nothing differs between the index and the new HEAD tree.
  EXPECT_TRUE(status_of(repo).staged.empty());
  // HEAD was attached to main, so the branch itself moved to the new commit.
  EXPECT_EQ(repo.git("rev-parse main"), *id + "\n");
}

TEST(Commit, MissingIdentityWritesNothing) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  repo.write("a.txt", "b\n");
  repo.git("add a.txt");
  // Three rounds: drop the name, drop the email, then drop both (the empty key stands for both).
  // set_identity runs first in each round, so only the listed key is missing.
  for (const char* key : {"user.name", "user.email", ""}) {
    set_identity(repo);
    if (*key != '\0') {
      repo.git(std::string("config --unset ") + key);
    } else {
      repo.git("config --unset user.name");
      repo.git("config --unset user.email");
    }
    // Refs and the loose-object count are taken before the call, so the test can show that no tree
    // or commit object was written before the identity check failed.
    const std::string refs = ref_snapshot(repo);
    const std::string objects = repo.git("count-objects");
    auto r = commit(repo.path(), "message");
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), kIdentityText);
    EXPECT_EQ(ref_snapshot(repo), refs);
    EXPECT_EQ(repo.git("count-objects"), objects);
  }
}

TEST(Commit, NothingStaged) {
  Repo repo;
  // The identity is set, so emptiness of the index is the only reason left to refuse.
  set_identity(repo);
  // Unborn branch, empty index.
  auto empty = commit(repo.path(), "first");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "nothing staged to commit");

  // The unstaged edit to a tracked file and the untracked file do not count as staged.
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  repo.write("a.txt", "changed\n");
  repo.write("untracked.txt", "u\n");
  const std::string refs = ref_snapshot(repo);
  auto r = commit(repo.path(), "second");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "nothing staged to commit");
  // The refusal moved no reference.
  EXPECT_EQ(ref_snapshot(repo), refs);

  // The NUL test comes after the emptiness test.
  auto nul = commit(repo.path(), std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "nothing staged to commit");
}

// On an unborn branch, the commit has no parent and creates refs/heads/main.
TEST(Commit, RootCommitOnAnUnbornBranch) {
  Repo repo;
  set_identity(repo);
  repo.write("a.txt", "a\n");
  repo.git("add a.txt");
  auto id = commit(repo.path(), "root");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(parents(repo, *id), "");
  EXPECT_EQ(repo.git("rev-parse refs/heads/main"), *id + "\n");
  EXPECT_EQ(repo.git("ls-tree --name-only " + *id), "a.txt\n");
  // The work tree, index and new HEAD all agree.
  EXPECT_TRUE(status_of(repo).clean);
}

TEST(Commit, DetachedHeadMovesOnlyHead) {
  Repo repo;
  repo.write("a.txt", "a\n");
  const std::string first = repo.commit_all("one");
  repo.write("a.txt", "b\n");
  const std::string second = repo.commit_all("two");
  // HEAD now points straight at the first commit, while main stays on the second.
  repo.git("checkout -q --detach " + first);
  set_identity(repo);
  repo.write("c.txt", "c\n");
  repo.git("add c.txt");

  auto id = commit(repo.path(), "detached");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(parents(repo, *id), first);
  // HEAD moves to the new commit, whose parent is the detached commit.
  EXPECT_EQ(repo.git("rev-parse HEAD"), *id + "\n");
  EXPECT_EQ(repo.git("rev-parse main"), second + "\n");
  // HEAD still holds a raw id rather than a symbolic ref, so it stays detached.
  EXPECT_EQ(testing::read_file(repo / ".git/HEAD"), *id + "\n");
}

TEST(Commit, UnmergedIndexIsLibgit2sError) {
  Repo repo;
  // conflicted_merge leaves unmerged index entries and a merge in progress.
  conflicted_merge(repo);
  set_identity(repo);
  const std::string refs = ref_snapshot(repo);
  auto r = commit(repo.path(), "merge");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "there are unresolved conflicts: resolve them and stage the files first");
  EXPECT_EQ(ref_snapshot(repo), refs);
  // The refusal leaves the merge in progress, so the user can resolve and try again.
  EXPECT_EQ(status_of(repo).operation, "merge");
}

TEST(Commit, MergeInProgressRecordsEveryParentAndConcludesIt) {
  Repo repo;
  conflicted_merge(repo);
  set_identity(repo);
  const std::string head = repo.head();
  // MERGE_HEAD holds the other side's id followed by a newline. The first 40 characters are that
  // id alone.
  const std::string merged = sh("cat .git/MERGE_HEAD", repo.path()).substr(0, 40);
  repo.write("f.txt", "resolved\n");
  repo.git("add f.txt");
  // Amending during a merge is refused before anything else is looked at.
  EXPECT_EQ(commit(repo.path(), "resolve", true).error(), "a merge is in progress; it cannot be amended");

  auto id = commit(repo.path(), "resolve");
  ASSERT_TRUE(id) << id.error();
  // Parents are recorded in order: the previous HEAD first, then the id from MERGE_HEAD.
  EXPECT_EQ(parents(repo, *id), head + " " + merged);
  EXPECT_EQ(repo.head(), *id);
  // As git commit leaves it: no merge in progress any more.
  EXPECT_EQ(sh("test -e .git/MERGE_HEAD || echo gone", repo.path()), "gone\n");
  EXPECT_EQ(repo.git("status --porcelain=v2 --branch").find("MERGE"), std::string::npos);
  EXPECT_EQ(status_of(repo).operation, std::nullopt);
}

TEST(Commit, AMergeTakingNothingNewIsStillCommitted) {
  Repo repo;
  diverged_branches(repo);
  // A merge with the "ours" strategy and no commit keeps HEAD's tree and leaves MERGE_HEAD behind,
  // so nothing differs from HEAD except the merge state.
  sh("git -c user.name=T -c user.email=t@example.com merge -q --no-commit -s ours side", repo.path());
  set_identity(repo);
  const std::string head = repo.head();
  auto id = commit(repo.path(), "keep ours");
  ASSERT_TRUE(id) << id.error();
  // The merge parent still makes it a two-parent commit, even though its tree equals HEAD's.
  EXPECT_EQ(parents(repo, *id), head + " " + repo.git("rev-parse side").substr(0, 40));
  EXPECT_EQ(repo.git("rev-parse " + *id + "^{tree}"), repo.git("rev-parse " + head + "^{tree}"));
}

TEST(Commit, NulInMessageIsRefusedBeforeLibgit2) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  set_identity(repo);
  repo.write("a.txt", "b\n");
  repo.git("add a.txt");
  const std::string refs = ref_snapshot(repo);
  // The length is given explicitly so the embedded NUL is kept and the string is 10 bytes long.
  auto r = commit(repo.path(), std::string("title\0rest", 10));
  ASSERT_FALSE(r);
  // Something is staged here, so the NUL check is reached and refuses the message before libgit2
  // sees it.
  EXPECT_EQ(r.error(), git::kNulByteText);
  EXPECT_EQ(ref_snapshot(repo), refs);
}

TEST(Commit, BrokenHeadMovesNoReference) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("base");
  set_identity(repo);
  repo.write("a.txt", "b\n");
  repo.git("add a.txt");

  // The branch names an object that is not there.
  repo.write(".git/refs/heads/main", "1234567890123456789012345678901234567890\n");
  std::string refs = ref_snapshot(repo);
  auto missing = commit(repo.path(), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the reference 'refs/heads/main' cannot be peeled - Cannot retrieve reference target");
  EXPECT_EQ(ref_snapshot(repo), refs);

  // The branch file cannot be read at all: libgit2 refuses to replace it.
  repo.write(".git/refs/heads/main", "garbage\n");
  refs = testing::read_file(repo / ".git/refs/heads/main") + testing::read_file(repo / ".git/HEAD");
  auto corrupt = commit(repo.path(), "x");
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error(), "corrupted loose reference file: refs/heads/main");
  EXPECT_EQ(testing::read_file(repo / ".git/refs/heads/main") + testing::read_file(repo / ".git/HEAD"), refs);
}

TEST(Commit, BareAndMissingRepositories) {
  Repo bare(false);
  // A bare repository has no work tree or index to commit from.
  sh("git init -q --bare .", bare.path());
  auto b = commit(bare.path(), "x");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), git::kBareRepositoryText);

  testing::TempDir plain;
  auto none = commit(plain.path(), "x");
  ASSERT_FALSE(none);
  // A directory that is not inside any repository gives libgit2's discovery error, which names the
  // path.
  EXPECT_EQ(none.error(), "could not find repository from '" + plain.path() + "'");
}

TEST(Commit, AmendReplacesTheLastCommitAsGitDoes) {
  Repo repo;
  repo.write("a.txt", "a\n");
  // The two commits get distinct fixed times, so a kept author time can be told apart from a new
  // one.
  const std::string base = repo.commit_all("base", 1600000000);
  repo.write("a.txt", "b\n");
  const std::string last = repo.commit_all("last, with a typo", 1600000100);
  set_identity(repo);

  // The message alone: nothing newly staged is fine.
  auto reworded = commit(repo.path(), "last, fixed", true);
  ASSERT_TRUE(reworded) << reworded.error();
  EXPECT_EQ(repo.head(), *reworded);
  EXPECT_EQ(parents(repo, *reworded), base);
  EXPECT_EQ(stored_message(repo, *reworded), "last, fixed");
  // Only the message changed: the tree is the replaced commit's tree.
  EXPECT_EQ(repo.git("rev-parse " + *reworded + "^{tree}"), repo.git("rev-parse " + last + "^{tree}"));
  // The author and the author's time stay; the committer is the one configured.
  EXPECT_EQ(repo.git("log -1 --format='%an <%ae> %at' " + *reworded), repo.git("log -1 --format='%an <%ae> %at' " + last));
  EXPECT_EQ(repo.git("log -1 --format='%cn <%ce>' " + *reworded), "Ada Lovelace <ada@example.com>\n");
  // Still two commits on HEAD: the amend replaced the last one instead of adding another.
  EXPECT_EQ(repo.git("rev-list --count HEAD"), "2\n");

  // With a newly staged change: the index is its tree, as git commit --amend makes it.
  repo.write("b.txt", "new\n");
  repo.git("add b.txt");
  auto grown = commit(repo.path(), "last, with b", true);
  ASSERT_TRUE(grown) << grown.error();
  EXPECT_EQ(parents(repo, *grown), base);
  // write-tree writes the current index as a tree, and the amended commit's tree must match it.
  EXPECT_EQ(repo.git("rev-parse " + *grown + "^{tree}"), repo.git("write-tree"));
  EXPECT_TRUE(status_of(repo).staged.empty());

  // A root commit can be amended too.
  Repo single;
  single.write("a.txt", "a\n");
  single.commit_all("only");
  set_identity(single);
  auto root = commit(single.path(), "only, reworded", true);
  ASSERT_TRUE(root) << root.error();
  // The amended root commit stays a root.
  EXPECT_EQ(parents(single, *root), "");
}

TEST(Commit, AmendIsRefusedForAMergeAndWithoutACommit) {
  Repo repo;
  diverged_branches(repo);
  // A completed merge commit is HEAD, so there is no merge in progress, only a merge to amend.
  repo.git("merge -q --no-edit side");
  set_identity(repo);
  const auto before = ref_snapshot(repo);
  auto merge = commit(repo.path(), "reworded merge", true);
  ASSERT_FALSE(merge);
  EXPECT_EQ(merge.error(), "the last commit is a merge; it cannot be amended here");
  // The refused amend moved no ref.
  EXPECT_EQ(ref_snapshot(repo), before);

  Repo unborn;
  set_identity(unborn);
  unborn.write("a.txt", "a\n");
  unborn.git("add a.txt");
  // An unborn branch has no commit to amend, even with something staged.
  auto none = commit(unborn.path(), "first", true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "there is no commit to amend yet");
  // In the merge repository, a blank message is still reported as empty, so that check comes
  // before the merge check.
  EXPECT_EQ(commit(repo.path(), "  ", true).error(), "commit message is empty");
}

TEST(Commit, ThroughTheDispatcherAnswersABareString) {
  Repo repo;
  set_identity(repo);
  repo.write("a.txt", "a\n");
  repo.git("add a.txt");
  // The dispatcher takes named string arguments and returns JSON text.
  auto r = handle_request("commit", {{"path", repo.path()}, {"message", "  first  "}});
  ASSERT_TRUE(r) << r.error();
  // The answer is the new commit id encoded as a single JSON string, with nothing around it.
  EXPECT_EQ(*r, "\"" + repo.head() + "\"");
}

}  // namespace
}  // namespace vostrel
