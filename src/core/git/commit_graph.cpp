/*
 * Reads git commit-graph files, either a single file or a chain of layers, into one numbering of
 * commits. open maps each layer and Layer::parse checks every chunk bound the accessors later
 * depend on; chain layers are stacked so each layer's positions start at base, the number of
 * commits below it. layer_of turns a global position into a layer and a local index, and find goes
 * the other way from an id. Parent links are decoded only in Layer::link, which parents,
 * with_children and links all use.
 */
#include "core/git/commit_graph.hpp"

#include "core/git/libgit2.hpp"
#include "core/git/mapped_file.hpp"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

namespace vostrel::git {
namespace {

constexpr std::size_t kHashSize = GIT_OID_RAWSZ;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kChunkEntrySize = 12;
// A commit data entry is the root tree id followed by four 32-bit words: first parent, second
// parent, and two words holding the level and the commit time.
constexpr std::size_t kCommitDataSize = kHashSize + 16;
// A parent word of kNoParent means no parent; the top bit of the second parent word marks an index
// into the EDGE chunk, and within EDGE the same bit marks a list's last entry.
constexpr std::uint32_t kNoParent = 0x70000000U;
constexpr std::uint32_t kExtraEdges = 0x80000000U;
constexpr std::uint32_t kEdgeLast = 0x80000000U;

constexpr std::uint32_t chunk_id(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

struct CommitGraph::Layer {
  MappedFile file;
  std::uint32_t base = 0;   // commits in the layers below this one
  std::uint32_t count = 0;  // commits in this layer
  const unsigned char* fanout = nullptr;
  const unsigned char* ids = nullptr;
  const unsigned char* data = nullptr;
  const unsigned char* edges = nullptr;
  std::size_t edge_count = 0;
  const unsigned char* bases = nullptr;  // ids of the layers below, base first
  std::uint8_t base_layers = 0;
  // Changed-path filters: each commit's end offset into the filter data.
  const unsigned char* bloom_ends = nullptr;
  const unsigned char* bloom_data = nullptr;
  std::size_t bloom_size = 0;
  BloomSettings bloom;

  // The file's trailing hash; for a chain layer it must equal the layer's name.
  const unsigned char* checksum() const noexcept { return file.data + file.size - kHashSize; }

  const unsigned char* entry(std::uint32_t local) const noexcept {
    return data + std::size_t(local) * kCommitDataSize + kHashSize;
  }

  // The one reading of an entry's parent links. A layer's commits may only
  // have parents in it or below it.
  Link link(const unsigned char* entry) const noexcept {
    // Parent positions at or above limit would lie in a higher layer or outside the graph, so they
    // become kBadLink; the level is the top 30 bits of the third word.
    const std::uint32_t limit = base + count;
    const std::uint32_t first = be32(entry);
    const std::uint32_t second = be32(entry + 4);
    const std::uint32_t level = be32(entry + 8) >> 2;
    // A second parent without a first one is malformed and reported as kBadLink.
    if (first == kNoParent) return Link{kNoLink, second == kNoParent ? kNoLink : kBadLink, level};
    return Link{first < limit ? first : kBadLink,
                second == kNoParent              ? kNoLink
                : (second & kExtraEdges) != 0    ? kMoreLinks
                : second < limit                 ? second
                                                 : kBadLink,
                level};
  }

  // Parses and checks everything a walk relies on, so that reading an entry
  // later can never step outside the file.
  // Not populated up front: the ids are read a few at a time, and the commit
  // data is read through on the counting thread, which then takes the faults.
  bool load(const std::string& path) { return file.map(path, false) && parse(); }

  bool parse() {
    const unsigned char* d = file.data;
    const std::size_t size = file.size;
    if (size < kHeaderSize + kChunkEntrySize + kHashSize) return false;
    // After the signature come version 1 and hash version 1; bytes 6 and 7 give the chunk count
    // and the number of base layers below.
    if (std::memcmp(d, "CGPH", 4) != 0 || d[4] != 1 || d[5] != 1) return false;
    const std::size_t chunks = d[6];
    base_layers = d[7];
    // The table holds one entry more than there are chunks: the terminator, whose offset ends the
    // last chunk.
    const std::size_t table_end = kHeaderSize + (chunks + 1) * kChunkEntrySize;
    if (table_end > size - kHashSize) return false;

    const unsigned char* ids_chunk = nullptr;
    std::uint64_t ids_size = 0, data_size = 0, fanout_size = 0, edge_size = 0, base_size = 0;
    const unsigned char* bloom_index = nullptr;
    const unsigned char* bloom_chunk = nullptr;
    std::uint64_t bloom_index_size = 0, bloom_chunk_size = 0;
    for (std::size_t i = 0; i < chunks; ++i) {
      const unsigned char* entry = d + kHeaderSize + i * kChunkEntrySize;
      const std::uint32_t id = be32(entry);
      const std::uint64_t offset = be64(entry + 4);
      const std::uint64_t next = be64(entry + 4 + kChunkEntrySize);
      // Each chunk runs from its offset to the next entry's and must lie between the table and the
      // trailing hash; unknown ids are ignored and a repeated id replaces the earlier one.
      if (id == 0 || offset < table_end || next < offset || next > size - kHashSize) return false;
      const std::uint64_t length = next - offset;
      const unsigned char* start = d + offset;
      if (id == chunk_id("OIDF")) {
        fanout = start;
        fanout_size = length;
      } else if (id == chunk_id("OIDL")) {
        ids_chunk = start;
        ids_size = length;
      } else if (id == chunk_id("CDAT")) {
        data = start;
        data_size = length;
      } else if (id == chunk_id("EDGE")) {
        edges = start;
        edge_size = length;
      } else if (id == chunk_id("BASE")) {
        bases = start;
        base_size = length;
      } else if (id == chunk_id("BIDX")) {
        bloom_index = start;
        bloom_index_size = length;
      } else if (id == chunk_id("BDAT")) {
        bloom_chunk = start;
        bloom_chunk_size = length;
      }
    }
    if (be32(d + kHeaderSize + chunks * kChunkEntrySize) != 0) return false;
    if (fanout == nullptr || ids_chunk == nullptr || data == nullptr || fanout_size != 256 * 4) return false;

    std::uint32_t previous = 0;
    // fanout[b] counts the ids whose first byte is at most b, so it must never decrease and its
    // last value is the commit count.
    for (int i = 0; i < 256; ++i) {
      const std::uint32_t n = be32(fanout + 4 * i);
      if (n < previous) return false;
      previous = n;
    }
    count = previous;
    if (count >= kNoParent) return false;  // positions must stay clear of the markers
    // With 1000 commits, OIDL must be 20000 bytes and CDAT 36000.
    if (ids_size != std::uint64_t(count) * kHashSize || data_size != std::uint64_t(count) * kCommitDataSize) {
      return false;
    }
    if (edge_size % 4 != 0) return false;
    // BASE holds one hash per layer below and must be present when there are any.
    if (base_size != std::uint64_t(base_layers) * kHashSize || (base_layers > 0 && bases == nullptr)) return false;
    ids = ids_chunk;
    edge_count = edge_size / 4;

    // Filters whose chunks do not fit are left unread; the rest of the
    // graph still serves.
    constexpr std::size_t kBloomHeader = 12;
    // BIDX holds a 4-byte end offset per commit; BDAT begins with three 4-byte words: hash
    // version, hashes per key and bits per entry.
    if (bloom_index != nullptr && bloom_chunk != nullptr && bloom_index_size == std::uint64_t(count) * 4 &&
        bloom_chunk_size >= kBloomHeader) {
      bloom = BloomSettings{be32(bloom_chunk), be32(bloom_chunk + 4), be32(bloom_chunk + 8)};
      bloom_ends = bloom_index;
      bloom_data = bloom_chunk + kBloomHeader;
      bloom_size = bloom_chunk_size - kBloomHeader;
    }

    // The ids are not checked for order: a lookup only ever answers with a
    // position holding exactly the id asked for, so a disordered file can
    // only make commits look absent, and absent commits are read from their
    // objects.
    return true;
  }

  std::uint32_t find(const git_oid& id) const noexcept {
    const unsigned char* key = id.id;
    // The fanout narrows the search to ids sharing the first byte, from fanout[b-1] up to
    // fanout[b] (from 0 for byte 0); parse keeps these within count.
    std::uint32_t lo = key[0] == 0 ? 0 : be32(fanout + 4 * (key[0] - 1));
    std::uint32_t hi = be32(fanout + 4 * key[0]);
    while (lo < hi) {
      const std::uint32_t mid = lo + (hi - lo) / 2;
      const int c = std::memcmp(ids + std::size_t(mid) * kHashSize, key, kHashSize);
      if (c == 0) return mid;
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return kAbsent;
  }
};

CommitGraph::CommitGraph() = default;
CommitGraph::CommitGraph(CommitGraph&&) noexcept = default;
CommitGraph& CommitGraph::operator=(CommitGraph&&) noexcept = default;
CommitGraph::~CommitGraph() = default;

std::optional<CommitGraph> CommitGraph::open(const std::string& objects_dir) {
  std::string dir = objects_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  CommitGraph graph;

  // As git does: the single file when there is one, else the chain.
  const std::string single = dir + "info/commit-graph";
  if (file_exists(single)) {
    auto layer = std::make_unique<Layer>();
    // A lone file must not claim base layers.
    if (!layer->load(single) || layer->base_layers != 0) return std::nullopt;
    graph.total_ = layer->count;
    graph.layers_.push_back(std::move(layer));
    return graph;
  }

  // Each chain line names one layer, base first, as hex digits; a malformed line, a missing layer
  // file or an empty chain gives nullopt.
  std::ifstream chain(dir + "info/commit-graphs/commit-graph-chain");
  if (!chain) return std::nullopt;
  std::string line;
  while (std::getline(chain, line)) {
    git_oid expected;
    if (line.size() != GIT_OID_HEXSZ || !succeeded(git_oid_fromstrn(&expected, line.data(), line.size()))) {
      return std::nullopt;
    }
    auto layer = std::make_unique<Layer>();
    if (!layer->load(dir + "info/commit-graphs/graph-" + line + ".graph")) return std::nullopt;
    // Each layer names the layers below it, and its own checksum is its name.
    if (layer->base_layers != graph.layers_.size()) return std::nullopt;
    if (std::memcmp(layer->checksum(), expected.id, kHashSize) != 0) return std::nullopt;
    // Its BASE chunk must list the checksums of all layers already read, in the same order.
    for (std::size_t i = 0; i < graph.layers_.size(); ++i) {
      if (std::memcmp(layer->bases + i * kHashSize, graph.layers_[i]->checksum(), kHashSize) != 0) {
        return std::nullopt;
      }
    }
    // The running total must stay below kNoParent so no global position can look like a marker.
    if (std::uint64_t(graph.total_) + layer->count >= kNoParent) return std::nullopt;
    layer->base = graph.total_;
    graph.total_ += layer->count;
    graph.layers_.push_back(std::move(layer));
  }
  if (graph.layers_.empty()) return std::nullopt;
  return graph;
}

// Parses a single-layer graph held in memory instead of mapped from disk.
std::optional<CommitGraph> CommitGraph::from_image(std::vector<unsigned char> image) {
  auto layer = std::make_unique<Layer>();
  layer->file.adopt(std::move(image));
  if (!layer->parse() || layer->base_layers != 0) return std::nullopt;
  CommitGraph graph;
  graph.total_ = layer->count;
  graph.layers_.push_back(std::move(layer));
  return graph;
}

// Walks down from the top layer to the first whose base is at most pos and rewrites pos as a local
// index: with bases 0, 500 and 800, position 650 becomes local 150 of the middle layer.
const CommitGraph::Layer& CommitGraph::layer_of(std::uint32_t& pos) const noexcept {
  for (std::size_t i = layers_.size(); i-- > 1;) {
    if (pos >= layers_[i]->base) {
      pos -= layers_[i]->base;
      return *layers_[i];
    }
  }
  return *layers_.front();
}

std::size_t CommitGraph::bytes() const noexcept {
  std::size_t n = 0;
  for (const auto& layer : layers_) n += layer->file.size;
  return n;
}

std::uint32_t CommitGraph::find(const git_oid& id) const noexcept {
  // A commit is stored in one layer only; newer layers are likelier to hold it.
  for (std::size_t i = layers_.size(); i-- > 0;) {
    const std::uint32_t local = layers_[i]->find(id);
    if (local != kAbsent) return layers_[i]->base + local;
  }
  return kAbsent;
}

git_oid CommitGraph::tree(std::uint32_t pos) const noexcept {
  const Layer& layer = layer_of(pos);
  git_oid out;
  // The tree id is the first kHashSize bytes of the commit's data entry.
  std::memcpy(out.id, layer.data + std::size_t(pos) * kCommitDataSize, kHashSize);
  return out;
}

std::optional<CommitGraph::ChangedPaths> CommitGraph::changed_paths(std::uint32_t pos) const noexcept {
  const Layer& layer = layer_of(pos);
  if (layer.bloom_ends == nullptr) return std::nullopt;
  // A commit's filter runs from the previous commit's end offset to its own: with ends 10, 10, 25,
  // commit 1's filter is empty (which rules out nothing) and commit 2's covers bytes 10 to 25.
  const std::uint32_t begin = pos == 0 ? 0 : be32(layer.bloom_ends + 4 * (std::size_t(pos) - 1));
  const std::uint32_t end = be32(layer.bloom_ends + 4 * std::size_t(pos));
  // Offsets out of order or past the data give nullopt instead of a read outside the chunk.
  if (begin > end || end > layer.bloom_size) return std::nullopt;
  return ChangedPaths{&layer.bloom, layer.bloom_data + begin, std::size_t(end - begin)};
}

git_oid CommitGraph::id(std::uint32_t pos) const noexcept {
  const Layer& layer = layer_of(pos);
  git_oid out;
  std::memcpy(out.id, layer.ids + std::size_t(pos) * kHashSize, kHashSize);
  return out;
}

std::int64_t CommitGraph::commit_time(std::uint32_t pos) const noexcept {
  const Layer& layer = layer_of(pos);
  const unsigned char* entry = layer.entry(pos) + 8;
  // The low 2 bits of the third word are the top of a 34-bit time and the fourth word its low 32
  // bits: 1 and 5 give 4294967301.
  return (std::int64_t(be32(entry) & 0x3U) << 32) | std::int64_t(be32(entry + 4));
}

CommitGraph::Link CommitGraph::link(std::uint32_t pos) const noexcept {
  std::uint32_t local = pos;
  const Layer& layer = layer_of(local);
  return layer.link(layer.entry(local));
}

bool CommitGraph::extra_parents(std::uint32_t pos, std::vector<std::uint32_t>& out) const {
  const Layer& layer = layer_of(pos);
  const std::uint32_t limit = layer.base + layer.count;
  // The EDGE index is the second parent word with its marker bit cleared, and entries are read
  // until one has kEdgeLast set; parents appended before a failure stay in out.
  for (std::size_t i = be32(layer.entry(pos) + 4) & ~kExtraEdges; i < layer.edge_count; ++i) {
    const std::uint32_t edge = be32(layer.edges + 4 * i);
    const std::uint32_t parent = edge & ~kEdgeLast;
    // A parent beyond this layer's last position fails the whole read.
    if (parent >= limit) return false;
    out.push_back(parent);
    if ((edge & kEdgeLast) != 0) return true;
  }
  return false;  // the list ran off the end of the chunk
}

bool CommitGraph::parents(std::uint32_t pos, std::vector<std::uint32_t>& out) const {
  std::vector<std::uint32_t> scratch;
  // each_parent is handed the decoded link and a scratch vector; this callback appends every
  // parent and never stops the walk.
  return each_parent(pos, link(pos), scratch, [&](std::uint32_t p) {
    out.push_back(p);
    return true;
  });
}

std::uint32_t CommitGraph::level(std::uint32_t pos) const noexcept {
  const Layer& layer = layer_of(pos);
  return be32(layer.entry(pos) + 8) >> 2;
}

std::optional<std::vector<std::uint64_t>> CommitGraph::with_children() const {
  const std::size_t n = total_;
  // First pass: every level must lie between 1 and the commit count, or the result is nullopt.
  std::vector<std::uint32_t> level;
  level.reserve(n);
  for (const auto& layer : layers_) {
    const unsigned char* entry = layer->entry(0) + 8;
    for (std::uint32_t i = 0; i < layer->count; ++i, entry += kCommitDataSize) {
      const std::uint32_t l = be32(entry) >> 2;
      if (l == 0 || l > n) return std::nullopt;
      level.push_back(l);
    }
  }
  // One bit per commit, set for each commit that is the parent of some commit.
  std::vector<std::uint64_t> bits((n + 63) / 64, 0);
  std::vector<std::uint32_t> scratch;
  std::uint32_t pos = 0;
  for (const auto& layer : layers_) {
    const unsigned char* entry = layer->entry(0);
    for (std::uint32_t i = 0; i < layer->count; ++i, ++pos, entry += kCommitDataSize) {
      // Reads the first parent of the entry 16 ahead and, when it lies in range, prefetches its
      // level to hide these scattered reads.
      if (i + 16 < layer->count) {
        const std::uint32_t ahead = be32(entry + 16 * kCommitDataSize);
        if (ahead < layer->base + layer->count) __builtin_prefetch(&level[ahead]);
      }
      const std::uint32_t own = level[pos];
      const auto child_of = [&](std::uint32_t parent) {
        // A parent whose level is not below its child's makes the callback return false, and a
        // false from each_parent turns the whole result into nullopt.
        if (level[parent] >= own) return false;
        bits[parent >> 6] |= std::uint64_t(1) << (parent & 63);
        return true;
      };
      if (!each_parent(pos, layer->link(entry), scratch, child_of)) return std::nullopt;
    }
  }
  return bits;
}

std::vector<CommitGraph::Link> CommitGraph::links() const {
  std::vector<Link> out;
  out.reserve(total_);
  for (const auto& layer : layers_) {
    const unsigned char* entry = layer->entry(0);
    for (std::uint32_t i = 0; i < layer->count; ++i, entry += kCommitDataSize) out.push_back(layer->link(entry));
  }
  return out;
}

}  // namespace vostrel::git
