#include "core/git/pack_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    if (!read_idx(8 + 1024 + std::uint64_t(from) * kHashSize, block, std::size_t(n) * kHashSize)) return std::nullopt;
    const auto at = [&](std::uint32_t i) { return std::memcmp(block + std::size_t(i) * kHashSize, id.id, kHashSize); };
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

const unsigned char* PackReader::commit(const Pack& pack, std::uint64_t offset, std::size_t& size_out) {
  if (inflater_ == nullptr || offset < 12) return nullptr;
  const std::uint64_t end = pack.size - kHashSize;
  if (offset >= end || !fill(pack, offset, std::min<std::uint64_t>(16, end - offset))) return nullptr;
  const unsigned char* const header = window_.data() + (offset - window_start_);
  const unsigned char* p = header;
  const unsigned char* const header_end = window_.data() + window_.size();
  unsigned c = *p++;
  if (((c >> 4) & 7) != GIT_OBJECT_COMMIT) return nullptr;
  std::uint64_t size = c & 15;
  int shift = 4;
  while ((c & 0x80) != 0) {
    if (p >= header_end || shift > 56) return nullptr;
    c = *p++;
    size |= std::uint64_t(c & 0x7f) << shift;
    shift += 7;
  }
  if (size > kLargestCommit) return nullptr;
  const std::uint64_t data_start = offset + static_cast<std::uint64_t>(p - header);
  buffer_.resize(static_cast<std::size_t>(size));
  // A commit's compressed bytes are fewer than its size plus a little; if
  // the window ends first, read a larger one and start again. The stream's
  // checksum is verified, and it must end exactly at the entry's size.
  std::uint64_t want = std::min<std::uint64_t>(size + 64, end - data_start);
  for (;;) {
    if (!fill(pack, data_start, want)) return nullptr;
    const std::uint64_t available = window_start_ + window_.size() - data_start;
    std::size_t used = 0;
    std::size_t produced = 0;
    const libdeflate_result rc =
        libdeflate_zlib_decompress_ex(inflater_, window_.data() + (data_start - window_start_),
                                      static_cast<std::size_t>(available), buffer_.data(), buffer_.size(), &used,
                                      &produced);
    if (rc == LIBDEFLATE_SUCCESS) {
      if (produced != size) return nullptr;
      break;
    }
    // A stream cut short by the window reads as bad data too.
    if (rc != LIBDEFLATE_BAD_DATA || available >= end - data_start) return nullptr;
    want = std::min<std::uint64_t>(2 * available, end - data_start);
  }
  size_out = static_cast<std::size_t>(size);
  return buffer_.data();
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

}  // namespace vostrel::git
