#include "core/git/libgit2.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/text.hpp"

namespace vostrel::git {

void ensure_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // A walk reads every commit once through the object database; keeping
    // each raw commit in libgit2's object cache as well only costs memory
    // (about a hundred megabytes for 250,000 commits) and time, since
    // nothing reads it again. Trees and tags stay cached.
    git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_COMMIT, static_cast<std::size_t>(0));
  });
}

std::string libgit2_error_text() {
  const git_error* e = git_error_last();
  std::string text = (e != nullptr && e->message != nullptr) ? lossy_utf8(e->message)
                                                              : std::string("an unknown git error occurred");
  git_error_clear();
  return text;
}

Result<Repository> discover_repository(std::string_view path) {
  ensure_initialised();
  if (path.find('\0') != std::string_view::npos) return fail(std::string(kNulByteText));
  const std::string start(path);
  Buf found;
  if (git_repository_discover(found.out(), start.c_str(), 1, nullptr) < 0) return libgit2_failure();
  return make<Repository>(git_repository_open, found.c_str());
}

Result<std::optional<Reference>> head_reference(git_repository* repo) {
  git_reference* raw = nullptr;
  const int rc = git_repository_head(&raw, repo);
  if (rc == GIT_EUNBORNBRANCH) {
    git_error_clear();
    return std::optional<Reference>();
  }
  if (rc < 0) return libgit2_failure();
  return std::optional<Reference>(Reference(raw));
}

Result<Repository> open_work_tree_repository(std::string_view path) {
  auto repo = discover_repository(path);
  if (!repo) return repo;
  if (git_repository_is_bare(repo->get())) return fail(std::string(kBareRepositoryText));
  return repo;
}

std::string oid_hex(const git_oid* oid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(GIT_OID_HEXSZ, '0');
  for (std::size_t i = 0; i < GIT_OID_RAWSZ; ++i) {
    out[2 * i] = kHex[oid->id[i] >> 4];
    out[2 * i + 1] = kHex[oid->id[i] & 0xF];
  }
  return out;
}

HeadBranch::HeadBranch(git_repository* repo) {
  // An unborn or broken HEAD: no branch is HEAD.
  if (auto head = head_reference(repo); head && *head) name_ = git_reference_name((*head)->get());
}

bool HeadBranch::is_head(const git_reference* ref) const {
  return name_ && git_reference_is_branch(ref) == 1 && *name_ == git_reference_name(ref);
}

UnverifiedReads::UnverifiedReads() noexcept {
  git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
}

UnverifiedReads::~UnverifiedReads() {
  git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 1);
}

namespace {
constexpr std::size_t kCachedBlobLimit = std::size_t{1} << 20;
constexpr ssize_t kCachedBlobsStorage = ssize_t{64} << 20;
}  // namespace

CachedBlobs::CachedBlobs() noexcept {
  ssize_t current = 0;
  git_libgit2_opts(GIT_OPT_GET_CACHED_MEMORY, &current, &allowed_);
  git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, std::min(allowed_, kCachedBlobsStorage));
  git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_BLOB, kCachedBlobLimit);
}

CachedBlobs::~CachedBlobs() {
  git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_BLOB, std::size_t{0});
  git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, allowed_);
}

namespace {
constexpr std::size_t kCachedTreeLimit = 4096;  // libgit2's own default
}  // namespace

UncachedTrees::UncachedTrees() noexcept {
  git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, std::size_t{0});
}

UncachedTrees::~UncachedTrees() {
  git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_TREE, kCachedTreeLimit);
}

void for_each_branch(git_repository* repo, git_branch_t kinds, const std::function<void(BranchEntry&&)>& visit) {
  const HeadBranch head(repo);
  // Each kind is read from its own part of the reference store, in the order
  // libgit2's branch iterator yields it: that iterator reads every reference,
  // tags included, to keep the branches.
  static constexpr std::pair<git_branch_t, const char*> kKinds[] = {{GIT_BRANCH_LOCAL, "refs/heads/*"},
                                                                    {GIT_BRANCH_REMOTE, "refs/remotes/*"}};
  for (const auto& [kind, glob] : kKinds) {
    if ((kinds & kind) == 0) continue;
    auto iter = make<ReferenceIterator>(git_reference_iterator_glob_new, repo, glob);
    if (!iter) continue;
    for (;;) {
      auto ref = next<Reference>(git_reference_next, iter->get());
      if (!ref) continue;  // a reference that cannot be read is left out
      if (!*ref) break;
      const char* name = nullptr;
      if (!succeeded(git_branch_name(&name, (*ref)->get()))) continue;
      auto text = strict_utf8(name);
      if (!text || text->empty()) continue;
      std::optional<std::string> target;
      if (const git_oid* t = git_reference_target((*ref)->get())) target = oid_hex(t);
      visit(BranchEntry{kind, std::move(*text), std::move(target), head.is_head((*ref)->get())});
    }
  }
}

}  // namespace vostrel::git
