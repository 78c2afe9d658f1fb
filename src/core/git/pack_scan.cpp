#include "core/git/pack_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>
#include <unordered_map>

#include "core/git/libgit2.hpp"
#include "core/git/mapped_file.hpp"

namespace vostrel::git {
namespace {

constexpr std::size_t kHashSize = GIT_OID_RAWSZ;
// Larger commit objects are left to libgit2.
constexpr std::uint64_t kLargestCommit = std::uint64_t(1) << 24;
// Each pack entry costs 8 bytes (twice, while sorting); past this many the
// memory is better left unspent and the walk to libgit2.
constexpr std::size_t kMostEntries = std::size_t(1) << 24;

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

bool lower_hex(const unsigned char* p, git_oid& out) {
  for (std::size_t i = 0; i < 2 * kHashSize; ++i) {
    const unsigned char c = p[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return git_oid_fromstrn(&out, reinterpret_cast<const char*>(p), 2 * kHashSize) == 0;
}

bool starts_with(const unsigned char* p, const unsigned char* end, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

const unsigned char* last_of(const unsigned char* p, const unsigned char* end, unsigned char c) {
  const void* found = memrchr(p, c, static_cast<std::size_t>(end - p));
  return static_cast<const unsigned char*>(found);
}

// One pack and its index (version 2). The index is mapped; the pack is read
// with pread into a window that moves through it, so that the pages of a
// large pack never count against this process's memory.
struct Pack {
  MappedFile idx;
  int fd = -1;
  std::uint64_t size = 0;
  std::uint32_t count = 0;
  const unsigned char* ids = nullptr;
  const unsigned char* small = nullptr;  // 32-bit offsets
  const unsigned char* large = nullptr;  // 64-bit offsets
  std::size_t large_count = 0;

  Pack() = default;
  Pack(const Pack&) = delete;
  Pack& operator=(const Pack&) = delete;
  ~Pack() {
    if (fd >= 0) ::close(fd);
  }

  bool open(const std::string& idx_path, const std::string& pack_path) {
    if (!idx.map(idx_path, false)) return false;
    fd = ::open(pack_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    const unsigned char* d = idx.data;
    if (idx.size < 8 + 1024 + 2 * kHashSize || std::memcmp(d, "\377tOc", 4) != 0 || be32(d + 4) != 2) return false;
    count = be32(d + 8 + 255 * 4);
    const std::uint64_t fixed = 8 + 1024 + std::uint64_t(count) * (kHashSize + 8) + 2 * kHashSize;
    if (idx.size < fixed || (idx.size - fixed) % 8 != 0) return false;
    ids = d + 8 + 1024;
    small = ids + std::size_t(count) * (kHashSize + 4);
    large = small + std::size_t(count) * 4;
    large_count = (idx.size - fixed) / 8;
    unsigned char p[12];
    if (size < 12 + kHashSize || pread(fd, p, sizeof p, 0) != static_cast<ssize_t>(sizeof p)) return false;
    if (std::memcmp(p, "PACK", 4) != 0 || (be32(p + 4) != 2 && be32(p + 4) != 3) || be32(p + 8) != count) return false;
    return true;
  }

  // The entry's offset in the pack, or 0 when the index points nowhere.
  std::uint64_t offset(std::uint32_t pos) const {
    std::uint64_t o = be32(small + 4 * std::size_t(pos));
    if ((o & 0x80000000U) != 0) {
      const std::size_t k = o & 0x7fffffffU;
      if (k >= large_count) return 0;
      o = be64(large + 8 * k);
    }
    return (o >= 12 && o < size - kHashSize) ? o : 0;
  }
};

struct Facts {
  git_oid id;
  std::int64_t time;
  std::uint32_t parent_begin;
  std::uint32_t parent_count;
};

struct Table {
  std::vector<Facts> commits;
  std::vector<git_oid> parents;

  void add(const git_oid& id, std::int64_t time, const std::vector<git_oid>& ps) {
    commits.push_back(Facts{id, time, static_cast<std::uint32_t>(parents.size()), static_cast<std::uint32_t>(ps.size())});
    parents.insert(parents.end(), ps.begin(), ps.end());
  }
};

// Reads pack entries that are commits stored whole, with one inflate stream
// reused throughout.
class Reader {
 public:
  Reader() {
    std::memset(&zs_, 0, sizeof zs_);
    ok_ = inflateInit(&zs_) == Z_OK;
  }
  ~Reader() {
    if (ok_) inflateEnd(&zs_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads one entry if it is a commit stored whole; other entries are
  // skipped. Entries must come in the order they are stored, pack by pack.
  void read(const Pack& pack, std::uint32_t pos, std::uint64_t offset, Table& out) {
    if (!ok_) return;
    const std::uint64_t end = pack.size - kHashSize;
    if (!fill(pack, offset, std::min<std::uint64_t>(16, end - offset))) return;
    const unsigned char* p = window_.data() + (offset - window_start_);
    const unsigned char* const header_end = window_.data() + window_.size();
    unsigned c = *p++;
    if (((c >> 4) & 7) != GIT_OBJECT_COMMIT) return;
    std::uint64_t size = c & 15;
    int shift = 4;
    while ((c & 0x80) != 0) {
      if (p >= header_end || shift > 56) return;
      c = *p++;
      size |= std::uint64_t(c & 0x7f) << shift;
      shift += 7;
    }
    if (size > kLargestCommit) return;
    const std::uint64_t data_start = offset + static_cast<std::uint64_t>(p - (window_.data() + (offset - window_start_)));
    buffer_.resize(static_cast<std::size_t>(size) + 1);
    // A commit's compressed bytes are fewer than its size plus a little; if
    // the window ends first, read a larger one and start again.
    std::uint64_t want = std::min<std::uint64_t>(size + 64, end - data_start);
    for (;;) {
      if (!fill(pack, data_start, want)) return;
      if (inflateReset(&zs_) != Z_OK) return;
      const std::uint64_t available = window_start_ + window_.size() - data_start;
      zs_.next_in = window_.data() + (data_start - window_start_);
      zs_.avail_in = static_cast<uInt>(std::min<std::uint64_t>(available, std::numeric_limits<uInt>::max()));
      zs_.next_out = buffer_.data();
      zs_.avail_out = static_cast<uInt>(buffer_.size());
      const int rc = inflate(&zs_, Z_FINISH);
      if (rc == Z_STREAM_END) break;
      if (rc != Z_BUF_ERROR || zs_.avail_in != 0 || available >= end - data_start) return;
      want = std::min<std::uint64_t>(2 * available, end - data_start);
    }
    if (zs_.total_out != size) return;
    std::int64_t time = 0;
    if (!parse_walk_facts(buffer_.data(), static_cast<std::size_t>(size), time, parents_)) return;
    git_oid id;
    std::memcpy(id.id, pack.ids + std::size_t(pos) * kHashSize, kHashSize);
    out.add(id, time, parents_);
  }

 private:
  static constexpr std::uint64_t kWindow = 1 << 20;

  // Makes [from, from + need) readable in the window.
  bool fill(const Pack& pack, std::uint64_t from, std::uint64_t need) {
    if (&pack == pack_ && from >= window_start_ && from + need <= window_start_ + window_.size()) return true;
    const std::uint64_t length = std::min(std::max(need, kWindow), pack.size - from);
    if (length < need) return false;
    window_.resize(static_cast<std::size_t>(length));
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = pread(pack.fd, window_.data() + done, length - done, static_cast<off_t>(from + done));
      if (n <= 0) {
        pack_ = nullptr;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    pack_ = &pack;
    window_start_ = from;
    return true;
  }

  const Pack* pack_ = nullptr;
  std::uint64_t window_start_ = 0;
  std::vector<unsigned char> window_;
  z_stream zs_;
  bool ok_ = false;
  std::vector<unsigned char> buffer_;
  std::vector<git_oid> parents_;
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

// Whether the first-parent line from `head` holds at least `length` commits.
bool long_history(git_repository* repo, const git_oid& head, std::size_t length) {
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) {
    git_error_clear();
    return false;
  }
  const std::unique_ptr<git_odb, decltype(&git_odb_free)> odb(raw_odb, git_odb_free);
  git_oid id = head;
  std::vector<git_oid> parents;
  for (std::size_t n = 1; n < length; ++n) {
    git_odb_object* obj = nullptr;
    if (git_odb_read(&obj, odb.get(), &id) < 0) {
      git_error_clear();
      return false;
    }
    std::int64_t time = 0;
    const bool ok = git_odb_object_type(obj) == GIT_OBJECT_COMMIT &&
                    parse_walk_facts(static_cast<const unsigned char*>(git_odb_object_data(obj)),
                                     git_odb_object_size(obj), time, parents);
    git_odb_object_free(obj);
    if (!ok || parents.empty()) return false;
    id = parents.front();
  }
  return true;
}

}  // namespace

bool parse_walk_facts(const unsigned char* data, std::size_t size, std::int64_t& time, std::vector<git_oid>& parents) {
  parents.clear();
  const unsigned char* p = data;
  const unsigned char* const end = data + size;
  git_oid id;
  if (!starts_with(p, end, "tree ") || end - p < 46 || !lower_hex(p + 5, id) || p[45] != '\n') return false;
  p += 46;
  while (starts_with(p, end, "parent ")) {
    if (end - p < 48 || !lower_hex(p + 7, id) || p[47] != '\n') return false;
    parents.push_back(id);
    p += 48;
  }
  if (parents.size() > 0xffff) return false;
  // The walk skips every author line, then reads the committer's time:
  // the digits two characters after the line's last '>'. (A commit without
  // an author is left to libgit2: reading it whole fails.)
  if (!starts_with(p, end, "author ")) return false;
  while (starts_with(p, end, "author ")) {
    const auto* nl = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (nl == nullptr) return false;
    p = nl + 1;
  }
  const auto* line_end = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  if (line_end == nullptr || !starts_with(p, line_end, "committer ") || line_end - p <= 10) return false;
  p += 10;
  const unsigned char* lt = last_of(p, line_end, '<');
  const unsigned char* gt = last_of(p, line_end, '>');
  if (lt == nullptr || gt == nullptr || gt <= lt || gt + 2 >= line_end) return false;
  const unsigned char* digits = gt + 2;
  std::int64_t t = 0;
  int n = 0;
  for (; digits + n < line_end && digits[n] >= '0' && digits[n] <= '9'; ++n) {
    if (n == 18) return false;
    t = t * 10 + (digits[n] - '0');
  }
  if (n == 0) return false;
  time = t;
  return true;
}

std::optional<CommitGraph> graph_from_packs(git_repository* repo, const std::string& objects_dir, const git_oid& head,
                                            std::size_t shortest) {
  namespace fs = std::filesystem;
  std::string dir = objects_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::vector<std::unique_ptr<Pack>> packs;
  std::error_code ec;
  for (fs::directory_iterator it(dir + "pack", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (path.extension() != ".idx") continue;
    fs::path pack_path = path;
    pack_path.replace_extension(".pack");
    auto pack = std::make_unique<Pack>();
    if (!pack->open(path.string(), pack_path.string())) return std::nullopt;
    if (pack->size >= (std::uint64_t(1) << 32)) return std::nullopt;  // offsets must fit the sort keys
    packs.push_back(std::move(pack));
  }
  std::size_t entries = 0;
  for (const auto& pack : packs) entries += pack->count;
  if (ec || packs.empty() || entries > kMostEntries || !long_history(repo, head, shortest)) return std::nullopt;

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
  const auto read_range = [&](std::size_t from, std::size_t to, Reader& reader, Table& out) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < packs.size() && at < to; ++i) {
      const std::size_t n = keys[i].size();
      for (std::size_t j = from > at ? from - at : 0; j < n && at + j < to; ++j) {
        const std::uint64_t k = keys[i][j];
        reader.read(*packs[i], static_cast<std::uint32_t>(k & 0xffffffffU), k >> 32, out);
      }
      at += n;
    }
  };
  // Commits usually sit together at the front of a pack, so the entries are
  // handed out in small runs to whichever thread is free.
  constexpr std::size_t kRun = 16384;
  std::atomic<std::size_t> next{0};
  const auto work = [&](Table& out) {
    Reader reader;
    for (;;) {
      const std::size_t from = next.fetch_add(kRun);
      if (from >= total) return;
      read_range(from, std::min(from + kRun, total), reader, out);
    }
  };
  Table first_half, second_half;
  {
    bool helper_failed = false;
    std::jthread helper([&] {
      try {
        work(second_half);
      } catch (...) {
        helper_failed = true;
      }
    });
    work(first_half);
    helper.join();
    if (helper_failed) return std::nullopt;
  }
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
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  const std::unique_ptr<git_odb, decltype(&git_odb_free)> odb(raw_odb, git_odb_free);
  std::vector<git_oid> ps;
  const auto node_of = [&](const git_oid& id) -> std::optional<std::uint32_t> {
    if (const auto it = index.find(id); it != index.end()) return it->second;
    git_odb_object* obj = nullptr;
    if (git_odb_read(&obj, odb.get(), &id) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    std::int64_t time = 0;
    const bool ok = git_odb_object_type(obj) == GIT_OBJECT_COMMIT &&
                    parse_walk_facts(static_cast<const unsigned char*>(git_odb_object_data(obj)),
                                     git_odb_object_size(obj), time, ps);
    git_odb_object_free(obj);
    if (!ok) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(table.commits.size());
    table.add(id, time, ps);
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
    data.insert(data.end(), kHashSize, 0);  // the root tree: not needed here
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
