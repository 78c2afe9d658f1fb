#include "core/commands/commit.hpp"

#include <utility>
#include <string_view>

#include "core/git/libgit2.hpp"
#include "core/text.hpp"

namespace vostrel {

Result<std::string> commit(const std::string& path, const std::string& message, bool amend) {
  const std::string text(trim_white_space(message));
  if (text.empty()) return fail("commit message is empty");

  auto opened = git::open_work_tree_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();

  auto signature = git::make<git::Signature>(git_signature_default, repo);
  if (!signature) return fail("no git identity configured \u2014 set user.name and user.email in your git config");
  auto index = git::make<git::Index>(git_repository_index, repo);
  if (!index) return fail(std::move(index.error()));

  git_oid tree_id;
  if (git_index_write_tree(&tree_id, index->get()) < 0) return git::libgit2_failure();
  auto tree = git::make<git::Tree>(git_tree_lookup, repo, &tree_id);
  if (!tree) return fail(std::move(tree.error()));

  // An unreadable HEAD counts as unborn: the commit then has no parent, and
  // libgit2 itself refuses to move a reference it cannot read.
  git::Commit parent;
  if (auto head = git::head_reference(repo); head && *head) {
    auto peeled = git::peel<git::Commit>((*head)->get());
    if (!peeled) return fail(std::move(peeled.error()));
    parent = std::move(*peeled);
  }

  if (amend) {
    if (!parent) return fail("there is no commit to amend yet");
    if (text.find('\0') != std::string::npos) return fail(std::string(git::kNulByteText));
    if (git_commit_parentcount(parent.get()) > 1) return fail("the last commit is a merge; it cannot be amended here");
    // Its author stays; git_commit_amend also checks that HEAD still names it.
    git_oid amended;
    if (git_commit_amend(&amended, parent.get(), "HEAD", nullptr, signature->get(), nullptr, text.c_str(),
                         tree->get()) < 0) {
      return git::libgit2_failure();
    }
    return git::oid_hex(&amended);
  }

  if (parent) {
    if (git_oid_equal(git_commit_tree_id(parent.get()), &tree_id) != 0) return fail("nothing staged to commit");
  } else if (git_index_entrycount(index->get()) == 0) {
    return fail("nothing staged to commit");
  }

  if (text.find('\0') != std::string::npos) return fail(std::string(git::kNulByteText));

  const git_commit* parents[1] = {parent.get()};
  git_oid commit_id;
  if (git_commit_create(&commit_id, repo, "HEAD", signature->get(), signature->get(), nullptr, text.c_str(),
                        tree->get(), parent ? 1 : 0, parents) < 0) {
    return git::libgit2_failure();
  }
  return git::oid_hex(&commit_id);
}

}  // namespace vostrel
