#include "core/git/pack_scan.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "core/git/commit_parse.hpp"
#include "core/git/libgit2.hpp"
#include "core/git/pack_file.hpp"
#include "core/two_threads.hpp"

namespace vostrel::git {
namespace {

constexpr std::size_t kHashSize = GIT_OID_RAWSZ;
// Each pack entry costs 8 bytes (twice, while sorting); past this many the
// memory is better left unspent and the walk to libgit2.
constexpr std::size_t kMostEntries = std::size_t(1) << 24;

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

struct Facts {
  git_oid id;
  git_oid tree;
  std::int64_t time;
  std::uint32_t parent_begin;
  std::uint32_t parent_count;
};

struct Table {
  std::vector<Facts> commits;
  std::vector<git_oid> parents;

  void add(const git_oid& id, const git_oid& tree, std::int64_t time, const std::vector<git_oid>& ps) {
    commits.push_back(
        Facts{id, tree, time, static_cast<std::uint32_t>(parents.size()), static_cast<std::uint32_t>(ps.size())});
    parents.insert(parents.end(), ps.begin(), ps.end());
  }
};

// Sorts (offset << 32 | position) keys by offset: two stable passes on the
// offset's 16-bit halves.
void sort_by_offset(std::vector<std::uint64_t>& keys) {
  std::vector<std::uint64_t> tmp(keys.size());
  for (int shift : {32, 48}) {
    std::vector<std::size_t> start(65537, 0);
    for (std::uint64_t k : keys) ++start[((k >> shift) & 0xffff) + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    for (std::uint64_t k : keys) tmp[start[(k >> shift) & 0xffff]++] = k;
    keys.swap(tmp);
  }
}

// A commit's parents and time as the walk reads them, read through libgit2;
// false when it is not a commit in the usual form, or cannot be read.
bool read_walk_facts(git_odb* odb, const git_oid& id, std::int64_t& time, std::vector<git_oid>& parents,
                     git_oid* tree = nullptr) {
  const auto object = make<OdbObject>(git_odb_read, odb, &id);
  return object && git_odb_object_type(object->get()) == GIT_OBJECT_COMMIT &&
         parse_walk_facts(static_cast<const unsigned char*>(git_odb_object_data(object->get())),
                          git_odb_object_size(object->get()), time, parents, tree);
}

// Whether the first-parent line from `head` holds at least `length` commits.
bool long_history(git_odb* odb, const git_oid& head, std::size_t length) {
  git_oid id = head;
  std::vector<git_oid> parents;
  for (std::size_t n = 1; n < length; ++n) {
    std::int64_t time = 0;
    if (!read_walk_facts(odb, id, time, parents) || parents.empty()) return false;
    id = parents.front();
  }
  return true;
}

}  // namespace

std::optional<CommitGraph> graph_from_packs(git_repository* repo, const std::string& objects_dir, const git_oid& head,
                                            std::size_t shortest) {
  auto opened = open_packs(objects_dir);
  if (!opened) return std::nullopt;
  std::vector<std::unique_ptr<Pack>>& packs = *opened;
  for (const auto& pack : packs) {
    if (pack->size >= (std::uint64_t(1) << 32)) return std::nullopt;  // offsets must fit the sort keys
  }
  std::size_t entries = 0;
  for (const auto& pack : packs) entries += pack->count;
  const auto odb = make<Odb>(git_repository_odb, repo);
  if (packs.empty() || entries > kMostEntries || !odb || !long_history(odb->get(), head, shortest)) return std::nullopt;

  // Every entry of every pack, in the order it is stored, split between two
  // threads; each keeps the commits stored whole.
  std::vector<std::vector<std::uint64_t>> keys(packs.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const Pack& pack = *packs[i];
    keys[i].reserve(pack.count);
    for (std::uint32_t pos = 0; pos < pack.count; ++pos) {
      const std::uint64_t o = pack.offset(pos);
      if (o == 0) return std::nullopt;
      keys[i].push_back((o << 32) | pos);
    }
    sort_by_offset(keys[i]);
    total += pack.count;
  }
  const auto read_range = [&](std::size_t from, std::size_t to, PackReader& reader, Table& out) {
    std::vector<git_oid> parents;
    std::size_t at = 0;
    for (std::size_t i = 0; i < packs.size() && at < to; ++i) {
      const std::size_t n = keys[i].size();
      for (std::size_t j = from > at ? from - at : 0; j < n && at + j < to; ++j) {
        const std::uint64_t k = keys[i][j];
        std::size_t size = 0;
        const unsigned char* data = reader.commit(*packs[i], k >> 32, size);
        std::int64_t time = 0;
        git_oid tree;
        if (data == nullptr || !parse_walk_facts(data, size, time, parents, &tree)) continue;
        git_oid id;
        std::memcpy(id.id, packs[i]->ids + std::size_t(k & 0xffffffffU) * kHashSize, kHashSize);
        out.add(id, tree, time, parents);
      }
      at += n;
    }
  };
  // Commits usually sit together at the front of a pack, so the entries are
  // handed out in small runs to whichever thread is free.
  constexpr std::size_t kRun = 16384;
  std::atomic<std::size_t> next{0};
  Table first_half, second_half;
  const auto work = [&](std::size_t thread) {
    Table& out = thread == 0 ? first_half : second_half;
    PackReader reader;
    for (;;) {
      const std::size_t from = next.fetch_add(kRun);
      if (from >= total) return;
      read_range(from, std::min(from + kRun, total), reader, out);
    }
  };
  if (!on_two_threads(work)) return std::nullopt;
  keys.clear();

  Table& table = first_half;
  const std::size_t shift = table.parents.size();
  for (Facts f : second_half.commits) {
    f.parent_begin += static_cast<std::uint32_t>(shift);
    table.commits.push_back(f);
  }
  table.parents.insert(table.parents.end(), second_half.parents.begin(), second_half.parents.end());
  second_half = Table{};

  std::unordered_map<git_oid, std::uint32_t, OidHash, OidEqual> index;
  index.reserve(table.commits.size());
  for (std::uint32_t i = 0; i < table.commits.size(); ++i) index.emplace(table.commits[i].id, i);

  // Whatever the history needs and the packs did not give whole is read
  // through libgit2 (and must parse the same way).
  std::vector<git_oid> ps;
  const auto node_of = [&](const git_oid& id) -> std::optional<std::uint32_t> {
    if (const auto it = index.find(id); it != index.end()) return it->second;
    std::int64_t time = 0;
    git_oid tree;
    if (!read_walk_facts(odb->get(), id, time, ps, &tree)) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(table.commits.size());
    table.add(id, tree, time, ps);
    index.emplace(id, n);
    return n;
  };

  // Levels, depth first from the tip: a commit's level is one more than its
  // highest parent's. Parents are resolved to table numbers on the way.
  const auto tip = node_of(head);
  if (!tip) return std::nullopt;
  std::vector<std::uint32_t> level(table.commits.size(), 0);  // 0: not finished
  std::vector<std::uint8_t> state(table.commits.size(), 0);   // 1: open, 2: done
  std::vector<std::uint32_t> parent_node(table.parents.size(), 0);
  std::vector<std::uint32_t> reached;
  struct Frame {
    std::uint32_t node;
    std::uint32_t next;
  };
  std::vector<Frame> stack{{*tip, 0}};
  state[*tip] = 1;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Facts facts = table.commits[f.node];
    if (f.next < facts.parent_count) {
      const git_oid parent = table.parents[facts.parent_begin + f.next];
      const auto p = node_of(parent);
      if (!p) return std::nullopt;
      if (table.commits.size() > level.size()) {
        level.resize(table.commits.size(), 0);
        state.resize(table.commits.size(), 0);
      }
      if (table.parents.size() > parent_node.size()) parent_node.resize(table.parents.size(), 0);
      parent_node[facts.parent_begin + f.next] = *p;
      ++f.next;
      if (state[*p] == 1) return std::nullopt;  // a cycle: not a history
      if (state[*p] == 0) {
        state[*p] = 1;
        stack.push_back(Frame{*p, 0});
      }
      continue;
    }
    std::uint32_t l = 1;
    for (std::uint32_t i = 0; i < facts.parent_count; ++i) l = std::max(l, level[parent_node[facts.parent_begin + i]] + 1);
    level[f.node] = l;
    state[f.node] = 2;
    reached.push_back(f.node);
    stack.pop_back();
  }

  // The graph file, for the reachable commits in id order.
  std::sort(reached.begin(), reached.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::memcmp(table.commits[a].id.id, table.commits[b].id.id, kHashSize) < 0;
  });
  const auto n = static_cast<std::uint32_t>(reached.size());
  std::vector<std::uint32_t> position(table.commits.size(), 0);
  for (std::uint32_t i = 0; i < n; ++i) position[reached[i]] = i;

  std::vector<unsigned char> fanout, ids, data, edges;
  std::uint32_t counts[256] = {};
  for (std::uint32_t node : reached) ++counts[table.commits[node].id.id[0]];
  std::uint32_t running = 0;
  for (std::uint32_t c : counts) put32(fanout, running += c);
  ids.reserve(std::size_t(n) * kHashSize);
  data.reserve(std::size_t(n) * (kHashSize + 16));
  constexpr std::uint32_t kNone = 0x70000000U;
  for (std::uint32_t node : reached) {
    const Facts& f = table.commits[node];
    if (f.time < 0 || f.time >= (std::int64_t(1) << 34)) return std::nullopt;
    ids.insert(ids.end(), f.id.id, f.id.id + kHashSize);
    data.insert(data.end(), f.tree.id, f.tree.id + kHashSize);
    const auto parent = [&](std::uint32_t i) { return position[parent_node[f.parent_begin + i]]; };
    put32(data, f.parent_count > 0 ? parent(0) : kNone);
    if (f.parent_count <= 2) {
      put32(data, f.parent_count == 2 ? parent(1) : kNone);
    } else {
      put32(data, 0x80000000U | static_cast<std::uint32_t>(edges.size() / 4));
      for (std::uint32_t i = 1; i < f.parent_count; ++i) {
        put32(edges, parent(i) | (i + 1 == f.parent_count ? 0x80000000U : 0));
      }
    }
    put32(data, (level[node] << 2) | static_cast<std::uint32_t>(f.time >> 32));
    put32(data, static_cast<std::uint32_t>(f.time));
  }

  std::vector<unsigned char> image{'C', 'G', 'P', 'H', 1, 1, 0, 0};
  std::vector<std::pair<const char*, const std::vector<unsigned char>*>> chunks{
      {"OIDF", &fanout}, {"OIDL", &ids}, {"CDAT", &data}};
  if (!edges.empty()) chunks.push_back({"EDGE", &edges});
  image[6] = static_cast<unsigned char>(chunks.size());
  std::uint64_t offset = image.size() + (chunks.size() + 1) * 12;
  const auto put64 = [&](std::uint64_t v) {
    put32(image, static_cast<std::uint32_t>(v >> 32));
    put32(image, static_cast<std::uint32_t>(v));
  };
  for (const auto& [name, bytes] : chunks) {
    image.insert(image.end(), name, name + 4);
    put64(offset);
    offset += bytes->size();
  }
  put32(image, 0);
  put64(offset);
  for (const auto& chunk : chunks) image.insert(image.end(), chunk.second->begin(), chunk.second->end());
  image.insert(image.end(), kHashSize, 0);  // no checksum: never written anywhere
  return CommitGraph::from_image(std::move(image));
}

}  // namespace vostrel::git
