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
using Object = Handle<git_object, git_object_free>;
using Index = Handle<git_index, git_index_free>;
using Signature = Handle<git_signature, git_signature_free>;
using StatusList = Handle<git_status_list, git_status_list_free>;
using Diff = Handle<git_diff, git_diff_free>;
using Patch = Handle<git_patch, git_patch_free>;
using Config = Handle<git_config, git_config_free>;

// libgit2 is initialised once per process, before its first use. The
// process-wide options chosen for speed are set here as well.
void ensure_initialised();

// The text of the libgit2 call that just failed: libgit2's last message alone
// (lossy UTF-8), or a fixed text when libgit2 holds none. Clears the error.
std::string libgit2_error_text();

// Shorthand for the common "fail with libgit2's text" answer.
inline tl::unexpected<std::string> libgit2_failure() { return fail(libgit2_error_text()); }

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
