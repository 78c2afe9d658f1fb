#include "core/git/pack_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <mbedtls/sha1.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace vostrel::git {
namespace {

constexpr std::size_t kHashSize = GIT_OID_RAWSZ;
// Larger commit objects are left to libgit2.
constexpr std::uint64_t kLargestCommit = std::uint64_t(1) << 24;

}  // namespace

Pack::~Pack() {
  if (fd >= 0) ::close(fd);
  if (idx_fd >= 0) ::close(idx_fd);
}

bool Pack::read_idx(std::uint64_t at, void* out, std::size_t n) const {
  if (at > idx_size || n > idx_size - at) return false;
  if (idx.data != nullptr) {
    std::memcpy(out, idx.data + at, n);
    return true;
  }
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = pread(idx_fd, p, n, static_cast<off_t>(at));
    if (got <= 0) return false;
    p += got;
    at += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool Pack::open(const std::string& idx_path, const std::string& pack_path, bool lookups) {
  // A few lookups read a few kilobytes of a large index: reading them costs
  // less than mapping it (the kernel maps a block of pages around each page
  // touched, and unmaps them all again).
  if (lookups) {
    idx_fd = ::open(idx_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (idx_fd < 0 || fstat(idx_fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    idx_size = static_cast<std::uint64_t>(st.st_size);
  } else {
    if (!idx.map(idx_path, false)) return false;
    idx_size = idx.size;
  }
  unsigned char head[8 + 1024];
  if (!read_idx(0, head, sizeof head) || std::memcmp(head, "\377tOc", 4) != 0 || be32(head + 4) != 2) return false;
  for (int i = 0; i < 256; ++i) fanout[i] = be32(head + 8 + 4 * i);
  count = fanout[255];
  const std::uint64_t fixed = 8 + 1024 + std::uint64_t(count) * (kHashSize + 8) + 2 * kHashSize;
  if (idx_size < fixed || (idx_size - fixed) % 8 != 0) return false;
  small_at = 8 + 1024 + std::uint64_t(count) * (kHashSize + 4);  // past the ids and their CRCs
  large_at = small_at + std::uint64_t(count) * 4;
  large_count = (idx_size - fixed) / 8;
  if (idx.data != nullptr) ids = idx.data + 8 + 1024;
  unsigned char named[kHashSize];
  if (!read_idx(idx_size - 2 * kHashSize, named, kHashSize)) return false;

  fd = ::open(pack_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  unsigned char pack_head[12];
  unsigned char trailer[kHashSize];
  if (size < 12 + kHashSize || pread(fd, pack_head, sizeof pack_head, 0) != static_cast<ssize_t>(sizeof pack_head) ||
      pread(fd, trailer, sizeof trailer, static_cast<off_t>(size - kHashSize)) != static_cast<ssize_t>(kHashSize)) {
    return false;
  }
  if (std::memcmp(pack_head, "PACK", 4) != 0 || (be32(pack_head + 4) != 2 && be32(pack_head + 4) != 3) ||
      be32(pack_head + 8) != count) {
    return false;
  }
  return std::memcmp(trailer, named, kHashSize) == 0;
}

std::uint64_t Pack::offset(std::uint32_t pos) const {
  unsigned char b[8];
  if (pos >= count || !read_idx(small_at + 4 * std::uint64_t(pos), b, 4)) return 0;
  std::uint64_t o = be32(b);
  if ((o & 0x80000000U) != 0) {
    const std::uint64_t k = o & 0x7fffffffU;
    if (k >= large_count || !read_idx(large_at + 8 * k, b, 8)) return 0;
    o = be64(b);
  }
  return (o >= 12 && o < size - kHashSize) ? o : 0;
}

std::optional<std::uint32_t> Pack::find(const git_oid& id) const {
  // The id, if here, lies in [lo, hi).
  std::uint32_t lo = std::min(id.id[0] == 0 ? 0 : fanout[id.id[0] - 1], count);
  std::uint32_t hi = std::min(fanout[id.id[0]], count);
  if (lo >= hi) return std::nullopt;
  // Object ids are spread evenly, so the id's place in its fan-out range is a
  // close guess: a block of entries around it nearly always holds it, and
  // one read does. Otherwise the search goes on by halves.
  constexpr std::uint32_t kBlock = 128;
  unsigned char block[kBlock * kHashSize];
  const std::uint64_t fraction = (std::uint64_t(id.id[1]) << 16) | (std::uint64_t(id.id[2]) << 8) | id.id[3];
  std::uint32_t centre = static_cast<std::uint32_t>(lo + ((fraction * (hi - lo)) >> 24));
  for (;;) {
    const std::uint32_t from = centre - std::min(centre - lo, kBlock / 2);
    const std::uint32_t to = std::min(hi, from + kBlock);
    const std::uint32_t n = to - from;
    // A mapped index is searched where it lies.
    const unsigned char* rows = ids != nullptr ? ids + std::size_t(from) * kHashSize : block;
    if (ids == nullptr && !read_idx(8 + 1024 + std::uint64_t(from) * kHashSize, block, std::size_t(n) * kHashSize)) {
      return std::nullopt;
    }
    const auto at = [&](std::uint32_t i) { return std::memcmp(rows + std::size_t(i) * kHashSize, id.id, kHashSize); };
    if (at(0) > 0) {
      hi = from;
    } else if (at(n - 1) < 0) {
      lo = to;
    } else {
      std::uint32_t a = 0;
      std::uint32_t b = n;
      while (a < b) {
        const std::uint32_t mid = a + (b - a) / 2;
        const int c = at(mid);
        if (c == 0) return from + mid;
        if (c < 0) {
          a = mid + 1;
        } else {
          b = mid;
        }
      }
      return std::nullopt;
    }
    if (lo >= hi) return std::nullopt;
    centre = lo + (hi - lo) / 2;
  }
}

std::optional<Packs> open_packs(const std::string& objects_dir, bool lookups) {
  namespace fs = std::filesystem;
  std::string dir = objects_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  Packs packs;
  std::error_code ec;
  for (fs::directory_iterator it(dir + "pack", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (path.extension() != ".idx") continue;
    fs::path pack_path = path;
    pack_path.replace_extension(".pack");
    auto pack = std::make_unique<Pack>();
    if (!pack->open(path.string(), pack_path.string(), lookups)) return std::nullopt;
    packs.push_back(std::move(pack));
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
  return packs;
}

PackReader::PackReader(std::uint64_t window)
    : window_size_(window), inflater_(libdeflate_alloc_decompressor()) {}

PackReader::~PackReader() { libdeflate_free_decompressor(inflater_); }

std::optional<PackReader::Header> PackReader::header(const Pack& pack, std::uint64_t offset) {
  if (inflater_ == nullptr || offset < 12) return std::nullopt;
  const std::uint64_t end = pack.size - kHashSize;
  if (offset >= end || !fill(pack, offset, std::min<std::uint64_t>(32, end - offset))) return std::nullopt;
  const unsigned char* const first = window_.data() + (offset - window_start_);
  const unsigned char* p = first;
  const unsigned char* const stop = window_.data() + window_.size();
  unsigned c = *p++;
  Header h;
  h.type = static_cast<int>((c >> 4) & 7);
  h.size = c & 15;
  int shift = 4;
  while ((c & 0x80) != 0) {
    if (p >= stop || shift > 56) return std::nullopt;
    c = *p++;
    h.size |= std::uint64_t(c & 0x7f) << shift;
    shift += 7;
  }
  if (h.type == GIT_OBJECT_OFS_DELTA) {
    // The base's distance back, in git's own variable-length form.
    do {
      if (p >= stop) return std::nullopt;
      c = *p++;
    } while ((c & 0x80) != 0);
  } else if (h.type == GIT_OBJECT_REF_DELTA) {
    if (stop - p < static_cast<std::ptrdiff_t>(kHashSize)) return std::nullopt;
    p += kHashSize;
  }
  h.data_start = offset + static_cast<std::uint64_t>(p - first);
  if (h.data_start >= end) return std::nullopt;
  return h;
}

const unsigned char* PackReader::inflate(const Pack& pack, std::uint64_t at, std::uint64_t size, std::uint64_t& used) {
  if (size > kLargestCommit) return nullptr;
  const std::uint64_t end = pack.size - kHashSize;
  buffer_.resize(static_cast<std::size_t>(size));
  // Compressed bytes are fewer than the size plus a little; if the window
  // ends first, read a larger one and start again. The stream's checksum is
  // verified, and it must end exactly at the entry's size.
  std::uint64_t want = std::min<std::uint64_t>(size + 64, end - at);
  for (;;) {
    if (!fill(pack, at, want)) return nullptr;
    const std::uint64_t available = window_start_ + window_.size() - at;
    std::size_t in = 0;
    std::size_t produced = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(inflater_, window_.data() + (at - window_start_),
                                      static_cast<std::size_t>(available), buffer_.data(), buffer_.size(), &in,
                                      &produced);
    if (rc == LIBDEFLATE_SUCCESS) {
      if (produced != size) return nullptr;
      used = in;
      return buffer_.data();
    }
    // A stream cut short by the window reads as bad data too.
    if (rc != LIBDEFLATE_BAD_DATA || available >= end - at) return nullptr;
    want = std::min<std::uint64_t>(2 * available, end - at);
  }
}

const unsigned char* PackReader::commit(const Pack& pack, std::uint64_t offset, std::size_t& size_out) {
  const auto h = header(pack, offset);
  if (!h || h->type != GIT_OBJECT_COMMIT) return nullptr;
  std::uint64_t used = 0;
  const unsigned char* data = inflate(pack, h->data_start, h->size, used);
  if (data != nullptr) size_out = static_cast<std::size_t>(h->size);
  return data;
}

std::optional<PackReader::Step> PackReader::step(const Pack& pack, std::uint64_t offset) {
  const auto h = header(pack, offset);
  if (!h || (h->type != GIT_OBJECT_COMMIT && h->type != GIT_OBJECT_OFS_DELTA && h->type != GIT_OBJECT_REF_DELTA)) {
    return std::nullopt;
  }
  std::uint64_t used = 0;
  const unsigned char* data = inflate(pack, h->data_start, h->size, used);
  if (data == nullptr) return std::nullopt;
  Step s;
  s.is_commit = h->type == GIT_OBJECT_COMMIT;
  if (s.is_commit) {
    s.data = data;
    s.size = static_cast<std::size_t>(h->size);
  }
  s.next = h->data_start + used;
  return s;
}

bool PackReader::fill(const Pack& pack, std::uint64_t from, std::uint64_t need) {
  if (&pack == pack_ && from >= window_start_ && from + need <= window_start_ + window_.size()) return true;
  const std::uint64_t length = std::min(std::max(need, window_size_), pack.size - from);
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

std::vector<std::string> read_packed_commits(const Packs& packs, const git_oid* ids, std::size_t count) {
  std::vector<std::string> out(count);
  // Read in the order the packs store them: newer commits usually sit
  // together, so a small window serves many.
  struct Where {
    std::uint32_t pack;
    std::uint64_t offset;
    std::size_t index;
  };
  std::vector<Where> where;
  where.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::uint32_t k = 0; k < packs.size(); ++k) {
      const Pack& pack = *packs[k];
      if (const auto pos = pack.find(ids[i])) {
        if (const std::uint64_t o = pack.offset(*pos); o != 0) where.push_back(Where{k, o, i});
        break;
      }
    }
  }
  std::sort(where.begin(), where.end(),
            [](const Where& a, const Where& b) { return a.pack != b.pack ? a.pack < b.pack : a.offset < b.offset; });
  PackReader reader(std::uint64_t(64) << 10);
  for (const Where& w : where) {
    std::size_t size = 0;
    if (const unsigned char* data = reader.commit(*packs[w.pack], w.offset, size)) {
      out[w.index].assign(reinterpret_cast<const char*>(data), size);
    }
  }
  return out;
}

namespace {

bool id_less(const git_oid& a, const git_oid& b) { return std::memcmp(a.id, b.id, kHashSize) < 0; }

// A commit's object id. mbedTLS rather than libgit2's hash, which also looks
// for collision attacks and costs twice as much here: an entry whose plain
// hash is a listed id is that commit's stored bytes either way.
bool commit_id(const unsigned char* data, std::size_t size, git_oid& out) {
  char head[32];
  const int n = std::snprintf(head, sizeof head, "commit %zu", size);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof head) return false;
  mbedtls_sha1_context ctx;
  mbedtls_sha1_init(&ctx);
  const bool ok = mbedtls_sha1_starts_ret(&ctx) == 0 &&
                  mbedtls_sha1_update_ret(&ctx, reinterpret_cast<const unsigned char*>(head), std::size_t(n) + 1) == 0 &&
                  mbedtls_sha1_update_ret(&ctx, data, size) == 0 && mbedtls_sha1_finish_ret(&ctx, out.id) == 0;
  mbedtls_sha1_free(&ctx);
  return ok;
}

// One listed commit in this many is looked up to split the packs into
// segments. A segment gives up after this many entries in a row that were
// not asked for (a few milliseconds): the commits of branches the listing
// does not hold lie among its own, by date.
constexpr std::size_t kSampleEvery = 128;
constexpr std::size_t kSampleTries = 16;
constexpr std::size_t kMostMisses = 512;

}  // namespace

CommitScan::CommitScan(const Packs& packs, const git_oid* ids, std::size_t count)
    : packs_(packs), count_(count), met_(new std::atomic<bool>[count]()) {
  wanted_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) wanted_.emplace_back(ids[i], i);
  std::sort(wanted_.begin(), wanted_.end(), [](const auto& a, const auto& b) { return id_less(a.first, b.first); });
  std::vector<std::vector<std::uint64_t>> starts(packs.size());
  const auto place = [&](const git_oid& id) {
    for (std::uint32_t k = 0; k < packs.size(); ++k) {
      if (const auto pos = packs[k]->find(id)) {
        const std::uint64_t o = packs[k]->offset(*pos);
        if (o != 0) starts[k].push_back(o);
        return o != 0;
      }
    }
    return false;
  };
  for (std::size_t i = 0; i < count; i += kSampleEvery) {
    // The newest commits are often loose still: the sample is the first of
    // a few that a pack holds.
    for (std::size_t j = i; j < std::min(count, i + kSampleTries) && !place(ids[j]); ++j) {
    }
  }
  for (std::uint32_t k = 0; k < packs.size(); ++k) {
    auto& s = starts[k];
    if (s.empty()) continue;
    // From the pack's first entry: commits listed before the first sample
    // may be stored before it.
    s.push_back(12);
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    for (std::size_t j = 0; j < s.size(); ++j) {
      segments_.push_back(Segment{k, s[j], j + 1 < s.size() ? s[j + 1] : packs[k]->size - kHashSize});
    }
  }
}

std::optional<std::size_t> CommitScan::wanted(const git_oid& id) const {
  const auto it = std::lower_bound(wanted_.begin(), wanted_.end(), id,
                                   [](const auto& w, const git_oid& x) { return id_less(w.first, x); });
  if (it == wanted_.end() || std::memcmp(it->first.id, id.id, kHashSize) != 0) return std::nullopt;
  return it->second;
}

void CommitScan::scan_segment(std::size_t k, PackReader& reader, TakeFn take, void* state) {
  const Segment& seg = segments_[k];
  const Pack& pack = *packs_[seg.pack];
  std::size_t misses = 0;
  for (std::uint64_t at = seg.from; at < seg.to && misses < kMostMisses;) {
    if (met_count_.load(std::memory_order_relaxed) == count_) return;
    const auto s = reader.step(pack, at);
    if (!s) return;
    at = s->next;
    ++misses;
    if (!s->is_commit) continue;
    git_oid id;
    if (!commit_id(s->data, s->size, id)) continue;
    const auto i = wanted(id);
    if (!i || met_[*i].exchange(true, std::memory_order_acq_rel)) continue;
    met_count_.fetch_add(1, std::memory_order_relaxed);
    misses = 0;
    take(state, *i, s->data, s->size);
  }
}

}  // namespace vostrel::git
