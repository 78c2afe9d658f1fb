#pragma once
// One path looked up in the trees of many commits, as file_history and blame
// do commit after commit: each commit is read once, and each tree on the
// way to the path once, however many commits share it. Commits and trees are
// read raw, from the packs where they can be (no libgit2 object is built for
// them, and none is cached): a walk down a long history reads each of them
// once.

#include <git2.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/git/bloom.hpp"
#include "core/git/commit_graph.hpp"
#include "core/git/libgit2.hpp"
#include "core/git/pack_objects.hpp"
#include "core/result.hpp"

namespace vostrel::git {

// What a commit holds that the history of a path needs.
struct CommitFacts {
  git_oid tree;
  std::vector<git_oid> parents;
  std::int64_t time;  // committer time
};

// A path's entry when it is not a directory: a file, a link or a submodule.
struct PathEntry {
  git_oid id;
  git_filemode_t mode;
};

inline bool same_entry(const std::optional<PathEntry>& a, const std::optional<PathEntry>& b) {
  if (!a || !b) return !a && !b;
  return a->mode == b->mode && git_oid_equal(&a->id, &b->id) != 0;
}

// Calls visit(name, mode, id) for each entry of a tree's raw bytes (an
// octal mode, a space, the name, a NUL and the id's 20 bytes), in order,
// until it answers false; false when the bytes are not such entries.
template <class Visit>
bool each_raw_entry(const char* p, std::size_t size, Visit&& visit) {
  const char* const end = p + size;
  while (p < end) {
    std::uint32_t mode = 0;
    while (p < end && *p >= '0' && *p <= '7') mode = mode * 8 + static_cast<std::uint32_t>(*p++ - '0');
    if (p == end || *p++ != ' ') return false;
    const char* name = p;
    p = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
    if (p == nullptr || end - p < 1 + GIT_OID_RAWSZ) return false;
    git_oid id;
    std::memcpy(id.id, p + 1, GIT_OID_RAWSZ);
    p += 1 + GIT_OID_RAWSZ;
    if (!visit(std::string_view(name, static_cast<std::size_t>(p - 1 - GIT_OID_RAWSZ - name)), mode, id)) return true;
  }
  return true;
}

class TreePaths {
 public:
  // With git's commit-graph, the commits it holds are not read at all: their
  // trees, parents and times are taken from it, as git takes them.
  explicit TreePaths(git_repository* repo, std::optional<CommitGraph> graph = std::nullopt)
      : repo_(repo), graph_(std::move(graph)) {}

  // The commit's facts, read once while they are kept.
  Result<const CommitFacts*> commit(const git_oid& id);

  // False only when git's changed-path filter of the commit (in the
  // commit-graph) rules out that its first-parent diff touches `path`, as
  // git log and git blame read the filters.
  bool may_have_changed(const git_oid& commit, std::string_view path);

  // The entry at `path` in the tree `tree`; nothing when the path is absent
  // or a directory there.
  Result<std::optional<PathEntry>> at(const git_oid& tree, std::string_view path);

 private:
  struct Step {
    bool found;
    git_oid id;
    git_filemode_t mode;
  };
  // Inline: libgit2's git_oid_equal is a call into the library.
  struct SameId {
    bool operator()(const git_oid& a, const git_oid& b) const noexcept { return std::memcmp(a.id, b.id, GIT_OID_RAWSZ) == 0; }
  };
  template <class T>
  using ById = std::unordered_map<git_oid, T, OidHash, SameId>;
  // Per path: per depth, the entry of that depth's name in each tree met.
  struct PathCache {
    std::vector<std::string> names;
    std::vector<ById<Step>> steps;
  };
  Result<Step> read_step(const git_oid& tree, const std::string& name);
  // The commit's facts from the graph; false when it does not hold them.
  bool from_graph(const git_oid& id, CommitFacts& facts);
  ObjectReader& objects();
  void bound();

  git_repository* repo_;
  std::optional<CommitGraph> graph_;
  std::vector<std::uint32_t> scratch_;
  // The last path's query for the last filter settings met.
  std::string bloom_path_;
  const BloomSettings* bloom_settings_ = nullptr;
  std::optional<BloomQuery> bloom_query_;
  std::unique_ptr<ObjectReader> objects_;
  const UncachedTrees uncached_;
  ById<CommitFacts> commits_;
  std::unordered_map<std::string, PathCache> paths_;
  std::string last_path_;
  PathCache* last_cache_ = nullptr;
  std::size_t steps_kept_ = 0;
};

}  // namespace vostrel::git
