#pragma once
// A read-only view of the commit-graph file(s) git writes beside a repository's
// objects (objects/info/commit-graph, or a chain of layers under
// objects/info/commit-graphs): every commit's parents and commit time without
// inflating a single object. libgit2 1.5 reads only generation-1 files, and
// even then sorts the whole history through its object layer; this view serves
// both versions git writes.

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/git/bloom.hpp"

namespace vostrel::git {

class CommitGraph {
 public:
  static constexpr std::uint32_t kAbsent = 0xffffffffU;

  // Opens the graph of an objects directory. nullopt when there is none, or when
  // any part of it is malformed (as git does, a graph it cannot trust is not used).
  static std::optional<CommitGraph> open(const std::string& objects_dir);

  // A graph held in memory, in the file's format (built by the caller).
  static std::optional<CommitGraph> from_image(std::vector<unsigned char> image);

  CommitGraph(CommitGraph&&) noexcept;
  CommitGraph& operator=(CommitGraph&&) noexcept;
  ~CommitGraph();

  std::uint32_t size() const noexcept { return total_; }
  // The bytes of its files (mapped) or of the image held in memory.
  std::size_t bytes() const noexcept;
  // Position of a commit in the graph, or kAbsent.
  std::uint32_t find(const git_oid& id) const noexcept;
  git_oid id(std::uint32_t pos) const noexcept;
  // The commit's root tree (a graph built in memory from the packs holds
  // zeros there).
  git_oid tree(std::uint32_t pos) const noexcept;
  // The committer time as the graph stores it (34 bits, seconds).
  std::int64_t commit_time(std::uint32_t pos) const noexcept;
  // Appends the positions of the commit's parents in order; false when the
  // entry points outside the graph.
  bool parents(std::uint32_t pos, std::vector<std::uint32_t>& out) const;

  // The topological level git stores for the commit: more than any of its
  // parents' in a sound graph (0 when the writer did not compute levels).
  std::uint32_t level(std::uint32_t pos) const noexcept;

  // libgit2 refuses commits with more parents.
  static constexpr std::size_t kMostParents = 0xffff;

  // A commit's first two parent links and its level, as one entry stores
  // them. A link is a position, kNoLink, kBadLink (pointing outside the
  // graph, or a second parent without a first) or, for the second, kMoreLinks
  // (three or more parents, listed in the graph's extra edges).
  static constexpr std::uint32_t kNoLink = 0xfffffffdU;
  static constexpr std::uint32_t kMoreLinks = 0xfffffffeU;
  static constexpr std::uint32_t kBadLink = 0xffffffffU;
  struct Link {
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t level;
  };
  Link link(std::uint32_t pos) const noexcept;

  // Calls `visit` with each parent of the commit at `pos` in order (`link`
  // is its entry); false when a link is bad, the commit has more parents
  // than libgit2 takes, or `visit` refuses one. `scratch` holds the extra
  // edges of a commit with three or more parents.
  template <class Visit>
  bool each_parent(std::uint32_t pos, const Link& link, std::vector<std::uint32_t>& scratch, Visit&& visit) const {
    if (link.first == kNoLink) return link.second == kNoLink;
    if (link.first == kBadLink || link.second == kBadLink) return false;
    if (link.second == kMoreLinks) {
      scratch.clear();
      if (!extra_parents(pos, scratch) || scratch.size() + 1 > kMostParents) return false;
      if (!visit(link.first)) return false;
      for (std::uint32_t p : scratch) {
        if (!visit(p)) return false;
      }
      return true;
    }
    return visit(link.first) && (link.second == kNoLink || visit(link.second));
  }

  // The changed-path Bloom filter git stored for the commit, with its layer's
  // settings; nullopt when the layer has none (or they cannot be read), or
  // the commit's entry points outside them.
  struct ChangedPaths {
    const BloomSettings* settings;
    const unsigned char* filter;
    std::size_t size;
  };
  std::optional<ChangedPaths> changed_paths(std::uint32_t pos) const noexcept;

  // A bit per position, set for the commits that have a child in the graph,
  // from one pass over the file; nullopt when a link points outside the
  // graph, or not down the levels, or a commit has too many parents.
  std::optional<std::vector<std::uint64_t>> with_children() const;

  // Every commit's link(), in one sequential pass: a walk over the whole
  // history then jumps around 12 bytes per commit instead of the file's 36.
  std::vector<Link> links() const;

 private:
  struct Layer;
  CommitGraph();
  const Layer& layer_of(std::uint32_t& pos) const noexcept;
  // Appends the parents after the first of a commit with three or more.
  bool extra_parents(std::uint32_t pos, std::vector<std::uint32_t>& out) const;

  std::vector<std::unique_ptr<Layer>> layers_;  // base first
  std::uint32_t total_ = 0;
};

}  // namespace vostrel::git
