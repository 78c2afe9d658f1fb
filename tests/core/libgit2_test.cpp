#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/commands/history.hpp"
#include "core/git/libgit2.hpp"
#include "fixture.hpp"

namespace vostrel {
namespace {

using testing::Repo;

// HeadBranch answers for a whole listing what git_branch_is_head answers
// branch by branch, whatever HEAD is.
TEST(HeadBranch, AgreesWithGitBranchIsHead) {
  struct Case {
    const char* name;
    const char* head_setup;  // git command run before listing
    int expected_heads;
  };
  const std::vector<Case> cases = {
      {"on a branch", "symbolic-ref HEAD refs/heads/main", 1},
      {"detached", "checkout -q --detach main", 0},
      {"symbolic chain", "symbolic-ref HEAD refs/heads/alias", 1},  // alias -> dev
      {"on a remote-tracking ref", "symbolic-ref HEAD refs/remotes/origin/main", 0},
      {"unborn", "symbolic-ref HEAD refs/heads/nothing-yet", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("a", "1");
    repo.commit_all("one");
    repo.git("branch dev");
    repo.git("update-ref refs/remotes/origin/main HEAD");
    repo.git("symbolic-ref refs/heads/alias refs/heads/dev");
    repo.git(c.head_setup);

    auto opened = git::discover_repository(repo.path());
    ASSERT_TRUE(opened.has_value());
    const git::HeadBranch head(opened->get());
    git_branch_iterator* raw_iter = nullptr;
    ASSERT_EQ(git_branch_iterator_new(&raw_iter, opened->get(), GIT_BRANCH_ALL), 0);
    git::BranchIterator iter(raw_iter);
    int heads = 0, seen = 0;
    git_reference* raw = nullptr;
    git_branch_t kind;
    while (git_branch_next(&raw, &kind, iter.get()) == 0) {
      git::Reference ref(raw);
      ++seen;
      const bool expected = git_branch_is_head(ref.get()) == 1;
      git_error_clear();
      EXPECT_EQ(head.is_head(ref.get()), expected) << git_reference_name(ref.get());
      heads += expected ? 1 : 0;
    }
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(heads, c.expected_heads);
  }
}

// open_repo reads without re-hashing objects, as git does, but only while it
// runs: afterwards, the reads of every other command are checked again.
TEST(UnverifiedReads, OnlyForTheReadingCommand) {
  Repo repo;
  repo.write("a", "1");
  const std::string first = repo.commit_all("first", 1700000000);
  repo.write("a", "2");
  const std::string second = repo.commit_all("second", 1700000100);
  // The second commit's object now holds the first one's bytes: well-formed,
  // but no longer hashing to its id.
  const std::string objects = repo / ".git/objects/";
  testing::sh("cp -f " + testing::quote(objects + first.substr(0, 2) + "/" + first.substr(2)) + " " +
              testing::quote(objects + second.substr(0, 2) + "/" + second.substr(2)));

  auto info = open_repo(repo.path(), std::nullopt);
  ASSERT_TRUE(info.has_value()) << info.error();
  ASSERT_EQ(info->commits.size(), 1u);
  EXPECT_EQ(info->commits[0].id, second);
  EXPECT_EQ(info->commits[0].summary, "first");  // the bytes as stored

  auto opened = git::discover_repository(repo.path());
  ASSERT_TRUE(opened.has_value());
  git_oid id;
  ASSERT_EQ(git_oid_fromstr(&id, second.c_str()), 0);
  auto commit = git::make<git::Commit>(git_commit_lookup, opened->get(), &id);
  ASSERT_FALSE(commit.has_value());
  EXPECT_NE(commit.error().find("object hash mismatch"), std::string::npos);
}

}  // namespace
}  // namespace vostrel
