/*
 * Records the staged index as a new commit on HEAD, or with `amend` rewrites HEAD's commit in
 * place. The message is trimmed, the repository opened, and the default signature and index read;
 * the index is then written out as a tree. HEAD's commit, when readable, becomes the first parent,
 * and during a merge the MERGE_HEAD commits follow it as further parents. Refusals and libgit2
 * errors return early as Result errors before HEAD is moved.
 */
#include "core/commands/commit.hpp"

#include <utility>
#include <vector>
#include <string_view>

#include "core/git/libgit2.hpp"
#include "core/text.hpp"

namespace vostrel {
namespace {

// The commits a merge in progress takes in (MERGE_HEAD), in order.
Result<std::vector<git::Commit>> merge_heads(git_repository* repo) {
  std::vector<git_oid> ids;
  // Copies each id into the vector passed as payload; returning 0 lets libgit2 continue to the
  // next merge head.
  const auto collect = [](const git_oid* id, void* payload) {
    static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
    return 0;
  };
  if (auto r = git::check(git_repository_mergehead_foreach(repo, collect, &ids)); !r) return fail(std::move(r.error()));
  std::vector<git::Commit> out;
  for (const git_oid& id : ids) {
    auto c = git::make<git::Commit>(git_commit_lookup, repo, &id);
    if (!c) return fail(std::move(c.error()));
    out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace

Result<std::string> commit(const std::string& path, const std::string& message, bool amend) {
  // Trimmed first, so a message of only white space is refused as empty.
  const std::string text(trim_white_space(message));
  if (text.empty()) return fail("commit message is empty");

  auto opened = git::open_work_tree_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();

  auto signature = git::make<git::Signature>(git_signature_default, repo);
  if (!signature) return fail("no git identity configured \u2014 set user.name and user.email in your git config");
  auto index = git::make<git::Index>(git_repository_index, repo);
  if (!index) return fail(std::move(index.error()));

  const bool merging = git_repository_state(repo) == GIT_REPOSITORY_STATE_MERGE;
  if (git_index_has_conflicts(index->get()) != 0) {
    return fail("there are unresolved conflicts: resolve them and stage the files first");
  }
  git_oid tree_id;
  // Writes the index's trees into the object store; the id is compared with HEAD's tree below to
  // tell whether anything was staged.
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
    if (merging) return fail("a merge is in progress; it cannot be amended");
    // Checked here because the amend path returns before the general NUL check further down.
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

  // A merge concludes with its own tree, even one equal to HEAD's.
  std::vector<git::Commit> merged;
  // With an unborn HEAD the merge heads are not read, so the commit is made as an ordinary root
  // commit.
  if (merging && parent) {
    auto heads = merge_heads(repo);
    if (!heads) return fail(std::move(heads.error()));
    merged = std::move(*heads);
  }
  // Without merge heads, a tree id equal to HEAD's tree id means nothing changed; with no parent,
  // an index of zero entries is refused instead.
  if (merged.empty()) {
    if (parent) {
      if (git_oid_equal(git_commit_tree_id(parent.get()), &tree_id) != 0) return fail("nothing staged to commit");
    } else if (git_index_entrycount(index->get()) == 0) {
      return fail("nothing staged to commit");
    }
  }

  if (text.find('\0') != std::string::npos) return fail(std::string(git::kNulByteText));

  // HEAD's commit comes first, then the merge heads in MERGE_HEAD order, so the branch committed
  // on stays the first parent.
  std::vector<const git_commit*> parents;
  if (parent) parents.push_back(parent.get());
  for (const auto& m : merged) parents.push_back(m.get());
  git_oid commit_id;
  if (git_commit_create(&commit_id, repo, "HEAD", signature->get(), signature->get(), nullptr, text.c_str(),
                        tree->get(), parents.size(), parents.data()) < 0) {
    return git::libgit2_failure();
  }
  // The merge is concluded: its state files go, as git commit removes them.
  if (!merged.empty() && git_repository_state_cleanup(repo) < 0) return git::libgit2_failure();
  return git::oid_hex(&commit_id);
}

}  // namespace vostrel
