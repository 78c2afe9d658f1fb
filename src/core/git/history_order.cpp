#include "core/git/history_order.hpp"

#include <algorithm>
#include <queue>
#include <thread>
#include <unordered_map>

#include "core/git/libgit2.hpp"

namespace vostrel::git {
namespace {

constexpr std::size_t kMaxParents = CommitGraph::kMostParents;

// Whether every commit of the graph is reachable from `seeds` (nullopt when
// the graph is not sound). In a history, every commit is an ancestor of some
// commit that has no children; when all of those are seeds, the whole graph
// is reachable. That takes one pass in storage order, where counting means
// visiting the commits level by level: usually the graph holds exactly the
// history of HEAD (one branch, or every branch merged).
std::optional<bool> whole_graph_reachable(const CommitGraph& graph, const std::vector<std::uint32_t>& seeds) {
  auto has_child = graph.with_children();
  if (!has_child) return std::nullopt;
  const std::size_t n = graph.size();
  std::vector<std::uint64_t> seed(has_child->size(), 0);
  for (std::uint32_t s : seeds) seed[s >> 6] |= std::uint64_t(1) << (s & 63);
  for (std::size_t w = 0; w < has_child->size(); ++w) {
    std::uint64_t childless = ~(*has_child)[w];
    if (w + 1 == has_child->size() && n % 64 != 0) childless &= (std::uint64_t(1) << (n % 64)) - 1;
    if ((childless & ~seed[w]) != 0) return false;
  }
  return true;
}

// The graph commits reachable from `seeds`: how many, and a bit per
// position (none when every commit of the graph is), which in_history
// answers from. Checks on the way that every link it follows points inside
// the graph and down the levels, which the sort relies on; nullopt when one
// does not.
//
// A depth-first walk would chase one parent link after the other: a quarter
// of a million dependent memory reads for a long history. Instead the
// commits are sorted by level (a counting sort) and swept once from the
// highest level down, each reachable commit marking its parents, which all
// sit lower; the reads no longer wait on one another.
struct Reached {
  std::uint64_t count = 0;
  std::vector<std::uint64_t> seen;  // empty: the whole graph
};
std::optional<Reached> count_reachable(const CommitGraph& graph, const std::vector<std::uint32_t>& seeds) {
  const auto whole = whole_graph_reachable(graph, seeds);
  if (!whole) return std::nullopt;
  if (*whole) return Reached{graph.size(), {}};
  const std::vector<CommitGraph::Link> links = graph.links();
  const std::size_t n = links.size();

  // A level is at least 1 and at most the number of commits in a sound graph.
  std::vector<std::uint32_t> first_at(n + 2, 0);
  for (const CommitGraph::Link& link : links) {
    if (link.level == 0 || link.level > n) return std::nullopt;
    ++first_at[link.level + 1];
  }
  for (std::size_t l = 1; l < first_at.size(); ++l) first_at[l] += first_at[l - 1];
  std::vector<std::uint32_t> by_level(n);
  for (std::uint32_t pos = 0; pos < n; ++pos) by_level[first_at[links[pos].level]++] = pos;

  std::vector<std::uint64_t> seen((n + 63) / 64, 0);
  const auto mark = [&](std::uint32_t pos) {
    std::uint64_t& word = seen[pos >> 6];
    const std::uint64_t bit = std::uint64_t(1) << (pos & 63);
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  };
  const auto marked = [&](std::uint32_t pos) { return (seen[pos >> 6] >> (pos & 63)) & 1U; };
  std::uint64_t count = 0;
  std::uint32_t top = 0;
  for (std::uint32_t s : seeds) {
    if (mark(s)) ++count;
    top = std::max(top, links[s].level);
  }
  // first_at[l] now ends the commits of level l.
  std::vector<std::uint32_t> more;
  // The commits' links are read in an order unrelated to where they are
  // stored; asking for them a little ahead lets the reads overlap.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = first_at[top]; i-- > 0;) {
    if (i >= kAhead) __builtin_prefetch(&links[by_level[i - kAhead]]);
    const std::uint32_t node = by_level[i];
    if (!marked(node)) continue;
    const CommitGraph::Link& link = links[node];
    const auto follow = [&](std::uint32_t parent) {
      if (links[parent].level >= link.level) return false;
      if (mark(parent)) ++count;
      return true;
    };
    if (!graph.each_parent(node, link, more, follow)) return std::nullopt;
  }
  return Reached{count, std::move(seen)};
}

bool bit(const std::vector<std::uint64_t>& bits, std::uint32_t pos) {
  return ((bits[pos >> 6] >> (pos & 63)) & 1U) != 0;
}

// libgit2 1.5 sorts a walk this way: every commit reachable from the tip gets
// an in-degree of one plus its number of reachable children, the tip goes
// into a binary heap ordered by commit time, and each commit taken from the
// heap lowers its parents' in-degrees, a parent entering the heap when its
// in-degree is back to one. The heap's way of breaking ties between equal
// times is reproduced exactly.
//
// A commit's in-degree only matters once the sort reaches it, and all its
// children sit above it in the graph's levels, so the children are counted
// lazily: commits are settled (their links counted) from the highest level
// down, only as deep as the sort has gone. The first thousands of commits of
// a history of millions cost thousands of steps, as in git's own walks.
//
// Commits are numbered by their graph position; commits the graph does not
// hold (newer than the graph) get numbers after the graph's and are settled
// first, read from the object database: nothing in the graph points to them.
class Walk {
 public:
  Walk(git_repository* repo, const CommitGraph& graph)
      : repo_(repo), graph_(graph), graph_size_(graph.size()), in_degree_(graph.size(), 0) {}

  std::uint32_t node_of(const git_oid& id) {
    const std::uint32_t pos = graph_.find(id);
    if (pos != CommitGraph::kAbsent) return pos;
    auto [it, added] = extra_index_.try_emplace(id, graph_size_ + static_cast<std::uint32_t>(extra_.size()));
    if (added) {
      extra_.push_back(Extra{id, 0, {}});
      in_degree_.push_back(0);
    }
    return it->second;
  }

  // The node of a commit met so far, or kAbsent; unlike node_of it adds none.
  std::uint32_t find(const git_oid& id) const {
    const std::uint32_t pos = graph_.find(id);
    if (pos != CommitGraph::kAbsent) return pos;
    const auto it = extra_index_.find(id);
    return it == extra_index_.end() ? CommitGraph::kAbsent : it->second;
  }

  git_oid id_of(std::uint32_t node) const {
    return node < graph_size_ ? graph_.id(node) : extra_[node - graph_size_].id;
  }

  std::int64_t time(std::uint32_t node) const {
    return node < graph_size_ ? graph_.commit_time(node) : extra_[node - graph_size_].time;
  }

  bool parents(std::uint32_t node, std::vector<std::uint32_t>& out) const {
    out.clear();
    if (node < graph_size_) return graph_.parents(node, out);
    const Extra& e = extra_[node - graph_size_];
    out.assign(e.parents.begin(), e.parents.end());
    return true;
  }

  // Marks the tip and settles every commit outside the graph that it
  // reaches. Returns the graph commits where the rest of the history starts,
  // or nullopt when a commit cannot be read.
  std::optional<std::vector<std::uint32_t>> start(std::uint32_t head) {
    std::vector<std::uint32_t> seeds;
    in_degree_[head] = 1;
    if (head < graph_size_) {
      frontier_.push(Pending{graph_.level(head), head});
      seeds.push_back(head);
      return seeds;
    }
    std::vector<std::uint32_t> stack{head};
    while (!stack.empty()) {
      const std::uint32_t node = stack.back();
      stack.pop_back();
      if (!read_extra(node)) return std::nullopt;
      ++extra_reachable_;
      const std::vector<std::uint32_t> ps = extra_[node - graph_size_].parents;
      for (std::uint32_t p : ps) {
        if (!link(p)) continue;
        if (p < graph_size_) {
          seeds.push_back(p);
        } else {
          stack.push_back(p);
        }
      }
    }
    return seeds;
  }

  std::uint64_t extra_reachable() const { return extra_reachable_; }

  // Lists the sorted history on into `order` until it holds `count` commits
  // or the history ends. The heap and the in-degrees carry over, so a later
  // call goes on where this one stopped.
  bool sort(std::uint32_t head, std::vector<std::uint32_t>& order, std::size_t count) {
    if (!started_) {
      started_ = true;
      heap_insert(head);
    }
    std::vector<std::uint32_t> ps;
    while (!heap_.empty() && order.size() < count) {
      const std::uint32_t next = heap_pop();
      if (!parents(next, ps)) return false;
      // Every child of these parents must be counted before their
      // in-degrees are read; that includes `next` itself.
      std::uint32_t lowest = CommitGraph::kAbsent;
      for (std::uint32_t p : ps) {
        if (p < graph_size_) lowest = std::min(lowest, graph_.level(p));
      }
      if (lowest != CommitGraph::kAbsent && !settle_above(lowest)) return false;
      for (std::uint32_t parent : ps) {
        if (in_degree_[parent] == 0) continue;
        if (--in_degree_[parent] == 1) heap_insert(parent);
      }
      in_degree_[next] = 0;
      order.push_back(next);
    }
    return true;
  }

  bool ended() const { return started_ && heap_.empty(); }

  // Graph positions, then the commits read from their objects.
  std::size_t node_count() const { return in_degree_.size(); }

  std::size_t bytes() const {
    return in_degree_.capacity() * sizeof(std::uint32_t) + frontier_.size() * sizeof(Pending) +
           heap_.capacity() * sizeof(std::uint32_t) + extra_.capacity() * sizeof(Extra) +
           extra_index_.size() * (sizeof(git_oid) + 2 * sizeof(std::uint32_t) + 2 * sizeof(void*));
  }

 private:
  struct Extra {
    git_oid id;
    std::int64_t time;
    std::vector<std::uint32_t> parents;
  };

  struct Pending {
    std::uint32_t level;
    std::uint32_t node;
    bool operator<(const Pending& other) const noexcept { return level < other.level; }
  };

  bool read_extra(std::uint32_t node) {
    const git_oid id = extra_[node - graph_size_].id;
    auto found = make<Commit>(git_commit_lookup, repo_, &id);
    if (!found) return false;
    const Commit commit = std::move(*found);
    const unsigned n = git_commit_parentcount(commit.get());
    if (n > kMaxParents) return false;
    std::vector<std::uint32_t> ps;
    ps.reserve(n);
    for (unsigned i = 0; i < n; ++i) ps.push_back(node_of(*git_commit_parent_id(commit.get(), i)));
    Extra& e = extra_[node - graph_size_];  // node_of may have grown extra_
    e.time = git_commit_committer(commit.get())->when.time;
    e.parents = std::move(ps);
    return true;
  }

  // Counts one more reachable child of `node`; true when that made it
  // reachable.
  bool link(std::uint32_t node) {
    if (in_degree_[node] != 0) {
      ++in_degree_[node];
      return false;
    }
    in_degree_[node] = 2;
    if (node < graph_size_) frontier_.push(Pending{graph_.level(node), node});
    return true;
  }

  // Counts the links of every reachable graph commit above `level`.
  bool settle_above(std::uint32_t level) {
    std::vector<std::uint32_t> ps;
    while (!frontier_.empty() && frontier_.top().level > level) {
      const Pending top = frontier_.top();
      frontier_.pop();
      if (!graph_.parents(top.node, ps)) return false;
      for (std::uint32_t p : ps) {
        if (graph_.level(p) >= top.level) return false;  // levels out of order: nothing here holds
        link(p);
      }
      ps.clear();
    }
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
  std::vector<std::uint32_t> in_degree_;  // 0: not reached yet, or already listed
  std::priority_queue<Pending> frontier_;  // reached, links not counted yet
  std::unordered_map<git_oid, std::uint32_t, OidHash, OidEqual> extra_index_;
  std::vector<Extra> extra_;
  std::uint64_t extra_reachable_ = 0;
  std::vector<std::uint32_t> heap_;
  bool started_ = false;
};

}  // namespace

struct GraphHistory::State {
  State(git_repository* repo, const CommitGraph& graph) : graph(graph), walk(repo, graph) {}
  const CommitGraph& graph;
  Walk walk;
  std::uint32_t head = 0;
  std::vector<std::uint32_t> order;  // sorted so far
  bool broken = false;               // a walk step failed: nothing more is answered
  std::vector<std::uint32_t> chain;  // first parents followed so far
  bool chain_ends = false;
  std::vector<std::uint32_t> seeds;
  std::optional<Reached> graph_reached;
  std::jthread counter;  // last: joined before the rest goes

  // Follows the first-parent chain until it holds `want` commits or ends;
  // false when a link cannot be read.
  bool follow_chain(std::size_t want) {
    std::vector<std::uint32_t> ps;
    if (chain.empty()) chain.push_back(head);
    while (!chain_ends && chain.size() < want) {
      // Longer than the history: the graph's links go round in a circle.
      if (chain.size() > walk.node_count() || !walk.parents(chain.back(), ps)) return false;
      if (ps.empty()) {
        chain_ends = true;
      } else {
        chain.push_back(ps.front());
      }
    }
    return true;
  }

  // The commits of `nodes` with what the order was computed from.
  std::optional<OrderedHistory> ordered(const std::uint32_t* nodes, std::size_t n) const {
    OrderedHistory out;
    out.ids.reserve(n);
    out.times.reserve(n);
    out.parent_begin.reserve(n + 1);
    std::vector<std::uint32_t> ps;
    for (std::size_t i = 0; i < n; ++i) {
      out.ids.push_back(walk.id_of(nodes[i]));
      out.times.push_back(walk.time(nodes[i]));
      out.parent_begin.push_back(static_cast<std::uint32_t>(out.parent_ids.size()));
      if (!walk.parents(nodes[i], ps)) return std::nullopt;
      for (std::uint32_t p : ps) out.parent_ids.push_back(walk.id_of(p));
    }
    out.parent_begin.push_back(static_cast<std::uint32_t>(out.parent_ids.size()));
    return out;
  }

  // Places [from, to) of `list`, cut to its length.
  std::optional<OrderedHistory> slice(const std::vector<std::uint32_t>& list, std::size_t from, std::size_t to,
                                      bool* more, bool ended) const {
    from = std::min(from, list.size());
    to = std::max(from, std::min(to, list.size()));
    if (more != nullptr) *more = to < list.size() || !ended;
    return ordered(list.data() + from, to - from);
  }
};

GraphHistory::GraphHistory() = default;
GraphHistory::~GraphHistory() = default;

std::unique_ptr<GraphHistory> GraphHistory::start(git_repository* repo, const CommitGraph& graph,
                                                  const git_oid& head) {
  std::unique_ptr<GraphHistory> history(new GraphHistory());
  history->state_ = std::make_unique<State>(repo, graph);
  State& st = *history->state_;
  st.head = st.walk.node_of(head);
  auto seeds = st.walk.start(st.head);
  if (!seeds) return nullptr;
  st.seeds = std::move(*seeds);
  st.counter = std::jthread([&st] {
    try {
      st.graph_reached = count_reachable(st.graph, st.seeds);
    } catch (...) {
      st.graph_reached.reset();  // the caller walks with libgit2
    }
  });
  return history;
}

std::optional<OrderedHistory> GraphHistory::range(std::size_t from, std::size_t to, bool* more) {
  State& st = *state_;
  // Commits follow the range when the heap still holds any: some commit
  // left is always free to be listed.
  if (st.broken || !st.walk.sort(st.head, st.order, to)) {
    st.broken = true;
    return std::nullopt;
  }
  return st.slice(st.order, from, to, more, st.walk.ended());
}

std::optional<OrderedHistory> GraphHistory::first_parents(std::size_t from, std::size_t to, bool* more) {
  State& st = *state_;
  // One beyond the range, to know whether more follow.
  if (!st.follow_chain(more != nullptr && to != SIZE_MAX ? to + 1 : to)) return std::nullopt;
  return st.slice(st.chain, from, to, more, st.chain_ends);
}

std::optional<std::vector<bool>> GraphHistory::contains(const std::vector<git_oid>& ids, bool first_parent) {
  if (!reachable()) return std::nullopt;
  State& st = *state_;
  std::vector<bool> out;
  out.reserve(ids.size());
  const std::uint32_t graph_size = st.graph.size();
  if (first_parent) {
    if (!st.follow_chain(SIZE_MAX)) return std::nullopt;
    std::vector<std::uint64_t> on_chain((st.walk.node_count() + 63) / 64, 0);
    for (std::uint32_t node : st.chain) on_chain[node >> 6] |= std::uint64_t(1) << (node & 63);
    for (const git_oid& id : ids) {
      const std::uint32_t node = st.walk.find(id);
      out.push_back(node != CommitGraph::kAbsent && bit(on_chain, node));
    }
    return out;
  }
  // Every commit outside the graph that the walk met was met on the way
  // down from the tip.
  const std::vector<std::uint64_t>& seen = st.graph_reached->seen;
  for (const git_oid& id : ids) {
    const std::uint32_t node = st.walk.find(id);
    out.push_back(node != CommitGraph::kAbsent && (node >= graph_size || seen.empty() || bit(seen, node)));
  }
  return out;
}

std::optional<std::uint64_t> GraphHistory::listed() const {
  if (!state_->walk.ended()) return std::nullopt;
  return state_->order.size();
}

std::size_t GraphHistory::bytes() const {
  const State& st = *state_;
  // Still counting: the count's marks are not there yet.
  const bool counted = !st.counter.joinable() && st.graph_reached;
  const std::size_t seen = counted ? st.graph_reached->seen.capacity() * sizeof(std::uint64_t) : 0;
  return sizeof(State) + st.walk.bytes() + seen +
         (st.order.capacity() + st.chain.capacity() + st.seeds.capacity()) * sizeof(std::uint32_t);
}

std::optional<std::uint64_t> GraphHistory::reachable() {
  if (state_->counter.joinable()) state_->counter.join();
  if (!state_->graph_reached) return std::nullopt;
  return state_->walk.extra_reachable() + state_->graph_reached->count;
}

}  // namespace vostrel::git
