#include "core/git/history_order.hpp"

#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "core/git/libgit2.hpp"

namespace vostrel::git {
namespace {

// Commits are numbered by their graph position; commits missing from the
// graph get numbers after the graph's.
class Walk {
 public:
  Walk(git_repository* repo, const CommitGraph& graph)
      : repo_(repo), graph_(graph), graph_size_(graph.size()) {
    const std::vector<std::uint64_t> links = graph.links();
    nodes_.reserve(links.size());
    for (std::uint64_t link : links) {
      nodes_.push_back(Node{static_cast<std::uint32_t>(link), static_cast<std::uint32_t>(link >> 32), 0});
    }
  }

  std::uint32_t node_of(const git_oid& id) {
    const std::uint32_t pos = graph_.find(id);
    if (pos != CommitGraph::kAbsent) return pos;
    auto [it, added] = extra_index_.try_emplace(id, graph_size_ + static_cast<std::uint32_t>(extra_.size()));
    if (added) {
      extra_.push_back(Extra{id, 0, {}, false});
      nodes_.push_back(Node{CommitGraph::kNoLink, CommitGraph::kNoLink, 0});
    }
    return it->second;
  }

  git_oid id_of(std::uint32_t node) const {
    return node < graph_size_ ? graph_.id(node) : extra_[node - graph_size_].id;
  }

  std::int64_t time(std::uint32_t node) const {
    return node < graph_size_ ? graph_.commit_time(node) : extra_[node - graph_size_].time;
  }

  // The commit's parents, in order, into `out`.
  bool parents(std::uint32_t node, std::vector<std::uint32_t>& out) {
    out.clear();
    if (node < graph_size_) {
      const std::uint32_t first = nodes_[node].first;
      const std::uint32_t second = nodes_[node].second;
      if (first == CommitGraph::kBadLink || second == CommitGraph::kBadLink) return false;
      if (second == CommitGraph::kMoreLinks) return graph_.parents(node, out) && out.size() <= kMaxParents;
      if (first != CommitGraph::kNoLink) out.push_back(first);
      if (second != CommitGraph::kNoLink) out.push_back(second);
      return true;
    }
    if (!extra_[node - graph_size_].parsed && !parse_extra(node)) return false;
    const Extra& e = extra_[node - graph_size_];
    out.assign(e.parents.begin(), e.parents.end());
    return true;
  }

  // Visits every commit reachable from `head` once, as libgit2's walk does
  // before it sorts, and gives each the in-degree libgit2's sort starts from:
  // one, plus one for each parent link from a reachable child. Returns how
  // many commits the history holds.
  std::optional<std::uint64_t> count_links(std::uint32_t head) {
    std::vector<std::uint32_t> stack{head};
    std::vector<std::uint32_t> ps;
    nodes_[head].in_degree = 1;
    std::uint64_t reachable = 1;
    const auto visit = [&](std::uint32_t parent) {
      Node& p = nodes_[parent];
      if (p.in_degree == 0) {
        p.in_degree = 2;
        ++reachable;
        stack.push_back(parent);
      } else {
        ++p.in_degree;
      }
    };
    while (!stack.empty()) {
      const std::uint32_t node = stack.back();
      stack.pop_back();
      const Node& n = nodes_[node];
      // The common case, one or two parents both in the graph, without the
      // general path's copying.
      if (node < graph_size_ && n.first != CommitGraph::kBadLink && n.second < CommitGraph::kNoLink) {
        const std::uint32_t second = n.second;
        if (n.first != CommitGraph::kNoLink) visit(n.first);
        visit(second);
        continue;
      }
      if (node < graph_size_ && n.first < CommitGraph::kNoLink && n.second == CommitGraph::kNoLink) {
        visit(n.first);
        continue;
      }
      if (!parents(node, ps)) return std::nullopt;
      for (std::uint32_t parent : ps) visit(parent);
    }
    return reachable;
  }

  // libgit2's topological sort, up to the first `count` commits: children
  // before parents, and among the commits ready to be listed the newest
  // first, through libgit2's binary heap, whose way of breaking ties between
  // equal times is reproduced exactly. Only the history's tip starts out
  // ready, so the order the commits were collected in plays no part.
  std::optional<std::vector<std::uint32_t>> sort(std::uint32_t head, std::size_t count) {
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> ps;
    heap_insert(head);
    while (!heap_.empty() && order.size() < count) {
      const std::uint32_t next = heap_pop();
      if (!parents(next, ps)) return std::nullopt;
      for (std::uint32_t parent : ps) {
        if (nodes_[parent].in_degree == 0) continue;
        if (--nodes_[parent].in_degree == 1) heap_insert(parent);
      }
      nodes_[next].in_degree = 0;
      order.push_back(next);
    }
    return order;
  }

 private:
  static constexpr std::size_t kMaxParents = 0xffff;  // libgit2 refuses commits with more

  struct Extra {
    git_oid id;
    std::int64_t time;
    std::vector<std::uint32_t> parents;
    bool parsed;
  };

  bool parse_extra(std::uint32_t node) {
    git_commit* raw = nullptr;
    const git_oid id = extra_[node - graph_size_].id;
    if (git_commit_lookup(&raw, repo_, &id) < 0) {
      git_error_clear();
      return false;
    }
    Commit commit(raw);
    const unsigned n = git_commit_parentcount(commit.get());
    if (n > kMaxParents) return false;
    std::vector<std::uint32_t> ps;
    ps.reserve(n);
    for (unsigned i = 0; i < n; ++i) ps.push_back(node_of(*git_commit_parent_id(commit.get(), i)));
    Extra& e = extra_[node - graph_size_];  // node_of may have grown extra_
    e.time = git_commit_committer(commit.get())->when.time;
    e.parents = std::move(ps);
    e.parsed = true;
    return true;
  }

  // libgit2's commit time order: 1 when a is older than b.
  int compare(std::uint32_t a, std::uint32_t b) const noexcept {
    const std::int64_t ta = time(a), tb = time(b);
    if (ta < tb) return 1;
    if (ta > tb) return -1;
    return 0;
  }

  void heap_insert(std::uint32_t node) {
    heap_.push_back(node);
    std::size_t el = heap_.size() - 1;
    while (el > 0) {
      const std::size_t parent_el = (el - 1) >> 1;
      const std::uint32_t parent = heap_[parent_el];
      if (compare(parent, node) <= 0) break;
      heap_[el] = parent;
      el = parent_el;
    }
    heap_[el] = node;
  }

  std::uint32_t heap_pop() {
    const std::uint32_t top = heap_.front();
    const std::uint32_t moving = heap_.back();
    heap_.pop_back();
    if (heap_.empty()) return top;
    std::size_t el = 0;
    for (;;) {
      std::size_t kid_el = 2 * el + 1;
      if (kid_el >= heap_.size()) break;
      if (kid_el + 1 < heap_.size() && compare(heap_[kid_el], heap_[kid_el + 1]) > 0) ++kid_el;
      if (compare(moving, heap_[kid_el]) <= 0) break;
      heap_[el] = heap_[kid_el];
      el = kid_el;
    }
    heap_[el] = moving;
    return top;
  }

  git_repository* repo_;
  const CommitGraph& graph_;
  std::uint32_t graph_size_;
  // Links and in-degree side by side: visiting a commit's parent touches the
  // one place its own links will be read from.
  struct Node {
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t in_degree;  // 0: not (or no longer) in the walk
  };
  std::vector<Node> nodes_;
  std::unordered_map<git_oid, std::uint32_t, OidHash, OidEqual> extra_index_;
  std::vector<Extra> extra_;
  std::vector<std::uint32_t> heap_;
};

}  // namespace

std::optional<OrderedHistory> graph_topological_order(git_repository* repo, const CommitGraph& graph,
                                                      const git_oid& head, std::size_t count) {
  Walk walk(repo, graph);
  const std::uint32_t head_node = walk.node_of(head);
  const auto reachable = walk.count_links(head_node);
  if (!reachable) return std::nullopt;
  const auto order = walk.sort(head_node, count);
  if (!order) return std::nullopt;

  OrderedHistory out;
  out.reachable = *reachable;
  out.ids.reserve(order->size());
  out.times.reserve(order->size());
  out.parent_begin.reserve(order->size() + 1);
  std::vector<std::uint32_t> ps;
  for (std::uint32_t node : *order) {
    out.ids.push_back(walk.id_of(node));
    out.times.push_back(walk.time(node));
    out.parent_begin.push_back(static_cast<std::uint32_t>(out.parent_ids.size()));
    if (!walk.parents(node, ps)) return std::nullopt;
    for (std::uint32_t p : ps) out.parent_ids.push_back(walk.id_of(p));
  }
  out.parent_begin.push_back(static_cast<std::uint32_t>(out.parent_ids.size()));
  return out;
}

std::vector<git_oid> newest_first(const CommitGraph& graph, const git_oid& head, std::size_t count) {
  struct Entry {
    std::int64_t time;
    std::uint64_t seq;
    std::uint32_t pos;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const noexcept {
      return a.time != b.time ? a.time < b.time : a.seq > b.seq;
    }
  };
  std::vector<git_oid> out;
  const std::uint32_t start = graph.find(head);
  if (start == CommitGraph::kAbsent || count == 0) return out;
  std::priority_queue<Entry, std::vector<Entry>, Later> pending;
  std::unordered_set<std::uint32_t> seen{start};
  std::uint64_t seq = 0;
  pending.push(Entry{graph.commit_time(start), seq++, start});
  std::vector<std::uint32_t> ps;
  while (!pending.empty() && out.size() < count) {
    const std::uint32_t pos = pending.top().pos;
    pending.pop();
    out.push_back(graph.id(pos));
    ps.clear();
    if (!graph.parents(pos, ps)) continue;
    for (std::uint32_t p : ps) {
      if (seen.insert(p).second) pending.push(Entry{graph.commit_time(p), seq++, p});
    }
  }
  return out;
}

}  // namespace vostrel::git
