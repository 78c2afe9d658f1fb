#include "core/commands/commit.hpp"

#include <utility>
#include <string_view>

#include "core/git/libgit2.hpp"
#include "core/git/text.hpp"

namespace vostrel {

Result<std::string> commit(const std::string& path, const std::string& message) {
  const std::string text(trim_white_space(message));
  if (text.empty()) return fail("commit message is empty");

  auto opened = git::open_work_tree_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();

  git_signature* raw_sig = nullptr;
  if (git_signature_default(&raw_sig, repo) < 0) {
    git_error_clear();
    return fail("no git identity configured \u2014 set user.name and user.email in your git config");
  }
  git::Signature signature(raw_sig);

  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) < 0) return git::libgit2_failure();
  git::Index index(raw_index);

  git_oid tree_id;
  if (git_index_write_tree(&tree_id, index.get()) < 0) return git::libgit2_failure();
  git_tree* raw_tree = nullptr;
  if (git_tree_lookup(&raw_tree, repo, &tree_id) < 0) return git::libgit2_failure();
  git::Tree tree(raw_tree);

  // An unreadable HEAD counts as unborn: the commit then has no parent, and
  // libgit2 itself refuses to move a reference it cannot read.
  git::Commit parent;
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo) == 0) {
    git::Reference head(raw_head);
    git_object* raw_parent = nullptr;
    if (git_reference_peel(&raw_parent, head.get(), GIT_OBJECT_COMMIT) < 0) return git::libgit2_failure();
    parent.reset(reinterpret_cast<git_commit*>(raw_parent));
  } else {
    git_error_clear();
  }

  if (parent) {
    if (git_oid_equal(git_commit_tree_id(parent.get()), &tree_id) != 0) return fail("nothing staged to commit");
  } else if (git_index_entrycount(index.get()) == 0) {
    return fail("nothing staged to commit");
  }

  if (text.find('\0') != std::string::npos) return fail(std::string(git::kNulByteText));

  const git_commit* parents[1] = {parent.get()};
  git_oid commit_id;
  if (git_commit_create(&commit_id, repo, "HEAD", signature.get(), signature.get(), nullptr, text.c_str(),
                        tree.get(), parent ? 1 : 0, parents) < 0) {
    return git::libgit2_failure();
  }
  return git::oid_hex(&commit_id);
}

}  // namespace vostrel
