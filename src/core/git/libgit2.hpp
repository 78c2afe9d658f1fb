#pragma once
// Ownership of libgit2 objects, its error text and the two ways a command
// opens a repository. Every libgit2 object a command takes is held by one of
// the handles below, so it is freed on every path out of the command.

#include <git2.h>

#include <cstring>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace vostrel::git {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept { Free(p); }
};

template <class T, void (*Free)(T*)>
using Handle = std::unique_ptr<T, Deleter<T, Free>>;

using Repository = Handle<git_repository, git_repository_free>;
using Reference = Handle<git_reference, git_reference_free>;
using BranchIterator = Handle<git_branch_iterator, git_branch_iterator_free>;
using ReferenceIterator = Handle<git_reference_iterator, git_reference_iterator_free>;
using Revwalk = Handle<git_revwalk, git_revwalk_free>;
using Commit = Handle<git_commit, git_commit_free>;
using Tree = Handle<git_tree, git_tree_free>;
using TreeEntry = Handle<git_tree_entry, git_tree_entry_free>;
using Blob = Handle<git_blob, git_blob_free>;
using Object = Handle<git_object, git_object_free>;
using Index = Handle<git_index, git_index_free>;
using Signature = Handle<git_signature, git_signature_free>;
using StatusList = Handle<git_status_list, git_status_list_free>;
using Diff = Handle<git_diff, git_diff_free>;
using Patch = Handle<git_patch, git_patch_free>;
using Config = Handle<git_config, git_config_free>;
using ConfigEntry = Handle<git_config_entry, git_config_entry_free>;
using Odb = Handle<git_odb, git_odb_free>;
using OdbObject = Handle<git_odb_object, git_odb_object_free>;

// A git_buf that libgit2 fills and this owner disposes of.
class Buf {
 public:
  Buf() = default;
  ~Buf() { git_buf_dispose(&buf_); }
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;

  git_buf* out() noexcept { return &buf_; }
  const char* c_str() const noexcept { return buf_.ptr != nullptr ? buf_.ptr : ""; }
  std::string str() const { return std::string(c_str(), buf_.size); }

 private:
  git_buf buf_ = GIT_BUF_INIT;
};

// libgit2 is initialised once per process, before its first use. The
// process-wide options chosen for speed are set here as well.
void ensure_initialised();

// The text of the libgit2 call that just failed: libgit2's last message alone
// (lossy UTF-8), or a fixed text when libgit2 holds none. Clears the error.
std::string libgit2_error_text();

// Shorthand for the common "fail with libgit2's text" answer.
inline tl::unexpected<std::string> libgit2_failure() { return fail(libgit2_error_text()); }

// A libgit2 return code as a result: nothing on success, libgit2's text on
// failure. libgit2's error is always cleared, so that no later call's
// failure can be reported with a stale text.
inline Result<void> check(int rc) {
  if (rc < 0) return libgit2_failure();
  return {};
}

// As check, with the one failure code `passed_over` taken for success (a
// lookup that finds nothing to act on, say).
inline Result<void> check(int rc, int passed_over) {
  if (rc != passed_over) return check(rc);
  git_error_clear();
  return {};
}

// Whether a call whose failure is passed over succeeded (the error cleared).
inline bool succeeded(int rc) noexcept {
  if (rc >= 0) return true;
  git_error_clear();
  return false;
}

// Calls a libgit2 constructor that writes its object through its first
// parameter and hands the object over in its handle `H`, or libgit2's text.
template <class H, class Create, class... Args>
Result<H> make(Create&& create, Args&&... args) {
  typename H::pointer raw = nullptr;
  if (create(&raw, std::forward<Args>(args)...) < 0) return libgit2_failure();
  return H(raw);
}

// One step of a libgit2 iterator: the next item, nothing at the end, or
// libgit2's text of a failed step.
template <class H, class Step, class Iterator>
Result<std::optional<H>> next(Step&& step, Iterator* iter) {
  typename H::pointer raw = nullptr;
  const int rc = step(&raw, iter);
  if (rc == GIT_ITEROVER) {
    git_error_clear();
    return std::optional<H>();
  }
  if (rc < 0) return libgit2_failure();
  return std::optional<H>(H(raw));
}

// The commit or tree a reference leads to, peeled through tags, as its own
// typed handle: the peeled object is looked up again by its id under its
// type rather than cast.
template <class H>
struct PeelTarget;
template <>
struct PeelTarget<Commit> {
  static constexpr git_object_t kind = GIT_OBJECT_COMMIT;
  static int lookup(git_commit** out, git_repository* repo, const git_oid* id) { return git_commit_lookup(out, repo, id); }
};
template <>
struct PeelTarget<Tree> {
  static constexpr git_object_t kind = GIT_OBJECT_TREE;
  static int lookup(git_tree** out, git_repository* repo, const git_oid* id) { return git_tree_lookup(out, repo, id); }
};

template <class H>
Result<H> peel(const git_reference* ref) {
  auto object = make<Object>(git_reference_peel, ref, PeelTarget<H>::kind);
  if (!object) return fail(std::move(object.error()));
  return make<H>(PeelTarget<H>::lookup, git_object_owner(object->get()), git_object_id(object->get()));
}

// HEAD's reference; nothing while HEAD names a branch not born yet.
Result<std::optional<Reference>> head_reference(git_repository* repo);

inline constexpr std::string_view kNulByteText =
    "data contained a nul byte that could not be represented as a string";
inline constexpr std::string_view kBareRepositoryText =
    "this is a bare repository \u2014 it has no working tree to modify";

// The repository containing `path` (searched upwards, across file systems);
// a bare repository is accepted.
Result<Repository> discover_repository(std::string_view path);

// As discover_repository, but a bare repository is refused.
Result<Repository> open_work_tree_repository(std::string_view path);

// While it lives, objects read are not hashed again to check them against
// their ids, as the git command line reads them: re-hashing every commit of
// a long history was a large share of a walk. Only commands that write
// nothing take it; commands that write keep libgit2's check for everything
// they read. Commands run one at a time, so the process-wide switch is theirs
// alone while they run.
class UnverifiedReads {
 public:
  UnverifiedReads() noexcept;
  ~UnverifiedReads();
  UnverifiedReads(const UnverifiedReads&) = delete;
  UnverifiedReads& operator=(const UnverifiedReads&) = delete;
};

// While it lives, blobs of up to 1 MiB stay in the object cache of the
// repository handle that read them, 64 MiB in all (libgit2 caches no blobs by
// default): rename detection reads a file for its signature and the patch
// reads it again, and a file renamed without edits is the same blob on both
// sides. Process-wide like UnverifiedReads, and restored when it goes.
class CachedBlobs {
 public:
  CachedBlobs() noexcept;
  ~CachedBlobs();
  CachedBlobs(const CachedBlobs&) = delete;
  CachedBlobs& operator=(const CachedBlobs&) = delete;

 private:
  ssize_t allowed_ = 0;
};

// While it lives, no trees are kept in the object cache (libgit2 keeps those
// of up to 4 KiB): a walk down a long history reads hundreds of thousands of
// trees once each, and caching them cost memory and time for nothing.
// Process-wide like the two above, and restored when it goes.
class UncachedTrees {
 public:
  UncachedTrees() noexcept;
  ~UncachedTrees();
  UncachedTrees(const UncachedTrees&) = delete;
  UncachedTrees& operator=(const UncachedTrees&) = delete;
};

// For hash maps keyed by object id: the id's first bytes are already uniform.
struct OidHash {
  std::size_t operator()(const git_oid& id) const noexcept {
    std::size_t h;
    std::memcpy(&h, id.id, sizeof h);
    return h;
  }
};

struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const noexcept { return git_oid_equal(&a, &b) != 0; }
};

// 40 lower-case hexadecimal digits.
std::string oid_hex(const git_oid* oid);

// git_branch_is_head answers for many branches at the price of one HEAD
// lookup: that call resolves HEAD again (reading files) for every branch
// asked about, which dominated listing thousands of branches. The answer is
// the same: HEAD resolved to a reference named like this branch, and the
// reference is under refs/heads/.
class HeadBranch {
 public:
  explicit HeadBranch(git_repository* repo);
  bool is_head(const git_reference* ref) const;

 private:
  std::optional<std::string> name_;
};

// One branch as the listings see it.
struct BranchEntry {
  git_branch_t kind;
  std::string name;                   // without refs/heads/ or refs/remotes/
  std::optional<std::string> target;  // null for a symbolic reference
  bool is_head;
};

// Visits the branches of the given kinds in the iterator's order. Never
// fails: a failed step, or a branch whose name cannot be read, is not valid
// UTF-8 or is empty, is left out.
void for_each_branch(git_repository* repo, git_branch_t kinds, const std::function<void(BranchEntry&&)>& visit);

}  // namespace vostrel::git
