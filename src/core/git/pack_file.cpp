#include "core/git/pack_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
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
}

bool Pack::open(const std::string& idx_path, const std::string& pack_path, bool lookups) {
  if (!idx.map(idx_path, false)) return false;
  // A lookup reads a page or two of a large index: mapping the pages around
  // each (the kernel's default) costs more, first to map, then to unmap.
  if (lookups) madvise(const_cast<unsigned char*>(idx.data), idx.size, MADV_RANDOM);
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
  unsigned char head[12];
  unsigned char trailer[kHashSize];
  if (size < 12 + kHashSize || pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      pread(fd, trailer, sizeof trailer, static_cast<off_t>(size - kHashSize)) != static_cast<ssize_t>(kHashSize)) {
    return false;
  }
  if (std::memcmp(head, "PACK", 4) != 0 || (be32(head + 4) != 2 && be32(head + 4) != 3) || be32(head + 8) != count) {
    return false;
  }
  return std::memcmp(trailer, d + idx.size - 2 * kHashSize, kHashSize) == 0;
}

std::uint64_t Pack::offset(std::uint32_t pos) const {
  std::uint64_t o = be32(small + 4 * std::size_t(pos));
  if ((o & 0x80000000U) != 0) {
    const std::size_t k = o & 0x7fffffffU;
    if (k >= large_count) return 0;
    o = be64(large + 8 * k);
  }
  return (o >= 12 && o < size - kHashSize) ? o : 0;
}

std::optional<std::uint32_t> Pack::find(const git_oid& id) const {
  const unsigned char* fanout = idx.data + 8;
  std::uint32_t lo = id.id[0] == 0 ? 0 : be32(fanout + 4 * (id.id[0] - 1));
  std::uint32_t hi = std::min(be32(fanout + 4 * id.id[0]), count);  // exclusive
  if (lo >= hi) return std::nullopt;
  const auto compare = [&](std::uint32_t pos) {
    return std::memcmp(ids + std::size_t(pos) * kHashSize, id.id, kHashSize);
  };
  // Object ids are spread evenly, so the id's place in its fan-out range is a
  // close guess; galloping out from it touches a page or two of a large index
  // where a plain binary search would touch a dozen.
  const std::uint64_t fraction = (std::uint64_t(id.id[1]) << 16) | (std::uint64_t(id.id[2]) << 8) | id.id[3];
  const auto guess = static_cast<std::uint32_t>(lo + ((fraction * (hi - lo)) >> 24));
  const int c = compare(guess);
  if (c == 0) return guess;
  if (c < 0) {
    // The id lies in (guess, hi).
    std::uint32_t below = guess;
    for (std::uint32_t step = 1;; step *= 2) {
      const std::uint64_t probe = std::uint64_t(guess) + step;
      if (probe >= hi || step > hi) break;
      const int d = compare(static_cast<std::uint32_t>(probe));
      if (d == 0) return static_cast<std::uint32_t>(probe);
      if (d > 0) {
        hi = static_cast<std::uint32_t>(probe);
        break;
      }
      below = static_cast<std::uint32_t>(probe);
    }
    lo = below + 1;
  } else {
    // The id lies in [lo, guess).
    std::uint32_t above = guess;
    for (std::uint32_t step = 1;; step *= 2) {
      if (step > guess - lo) break;
      const std::uint32_t probe = guess - step;
      const int d = compare(probe);
      if (d == 0) return probe;
      if (d < 0) {
        lo = probe + 1;
        break;
      }
      above = probe;
    }
    hi = above;
  }
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const int d = compare(mid);
    if (d == 0) return mid;
    if (d < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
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

std::vector<std::string> read_packed_commits(const std::string& objects_dir, const std::vector<git_oid>& ids) {
  const auto packs = open_packs(objects_dir, true);
  if (!packs) return std::vector<std::string>(ids.size());
  return read_packed_commits(*packs, ids.data(), ids.size());
}

}  // namespace vostrel::git
