/*
 * Computes git's changed-path Bloom hashes and tests them against one commit's filter bytes. make
 * hashes the path and each directory above it with two seeded murmur3 calls, deriving
 * settings.hashes bit positions per key; may_have_changed then requires every bit of every key to
 * be set.
 */
#include "core/git/bloom.hpp"

#include <algorithm>

namespace vostrel::git {
namespace {

// The two seeds give hashes h0 and h1, which make combines as h0 + i x h1 for the i-th bit of a
// key.
constexpr std::uint32_t kSeed0 = 0x293ae76f;
constexpr std::uint32_t kSeed1 = 0x7e646e2c;
// More than git ever writes (7); a header asking for more is not trusted.
constexpr std::uint32_t kMostHashes = 64;

constexpr std::uint32_t rotl(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

}  // namespace

std::uint32_t murmur3(std::uint32_t seed, std::string_view data) noexcept {
  constexpr std::uint32_t c1 = 0xcc9e2d51;
  constexpr std::uint32_t c2 = 0x1b873593;
  const auto byte = [&](std::size_t i) -> std::uint32_t { return static_cast<unsigned char>(data[i]); };
  const std::size_t len = data.size();
  std::uint32_t h = seed;
  const std::size_t blocks = len / 4;
  for (std::size_t i = 0; i < blocks; ++i) {
    // Blocks are assembled little-endian from single unsigned bytes, so the result does not depend
    // on the host's byte order.
    std::uint32_t k = byte(4 * i) | (byte(4 * i + 1) << 8) | (byte(4 * i + 2) << 16) | (byte(4 * i + 3) << 24);
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  std::uint32_t k = 0;
  const std::size_t tail = blocks * 4;
  // One to three trailing bytes are folded in: for 5 bytes, one block covers bytes 0 to 3 and case
  // 1 takes byte 4.
  switch (len & 3) {
    case 3: k ^= byte(tail + 2) << 16; [[fallthrough]];
    case 2: k ^= byte(tail + 1) << 8; [[fallthrough]];
    case 1:
      k ^= byte(tail);
      k *= c1;
      k = rotl(k, 15);
      k *= c2;
      h ^= k;
      break;
    default: break;
  }
  h ^= static_cast<std::uint32_t>(len);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

std::optional<BloomQuery> BloomQuery::make(std::string_view path, const BloomSettings& settings) {
  if (settings.hash_version != 1 && settings.hash_version != 2) return std::nullopt;
  if (settings.hashes == 0 || settings.hashes > kMostHashes || path.empty()) return std::nullopt;
  // Where a version-1 filter's keys and ours could differ, it is not read.
  const bool high_bytes =
      std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (settings.hash_version == 1 && high_bytes) return std::nullopt;
  BloomQuery q;
  q.per_key_ = settings.hashes;
  // The path itself, then each directory above it.
  for (std::size_t end = path.size();;) {
    const std::string_view key = path.substr(0, end);
    const std::uint32_t h0 = murmur3(kSeed0, key);
    const std::uint32_t h1 = murmur3(kSeed1, key);
    for (std::uint32_t i = 0; i < settings.hashes; ++i) q.hashes_.push_back(h0 + i * h1);
    const std::size_t slash = key.rfind('/');
    if (slash == std::string_view::npos || slash == 0) break;
    end = slash;
  }
  return q;
}

bool BloomQuery::may_have_changed(const unsigned char* filter, std::size_t size) const noexcept {
  const std::uint64_t bits = std::uint64_t(size) * 8;
  if (bits == 0) return true;
  for (std::size_t k = 0; k < hashes_.size(); k += per_key_) {
    bool present = true;
    for (std::uint32_t i = 0; i < per_key_ && present; ++i) {
      // Each hash picks a bit modulo the filter's size, counted from the low bit of each byte:
      // with 2 bytes (16 bits), hash 37 selects bit 5, mask 0x20 of byte 0.
      const std::uint64_t bit = hashes_[k + i] % bits;
      present = (filter[bit / 8] & (1U << (bit % 8))) != 0;
    }
    // One missing bit in any key is enough to rule out a change to the path.
    if (!present) return false;
  }
  return true;
}

}  // namespace vostrel::git
