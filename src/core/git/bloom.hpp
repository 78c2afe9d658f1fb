#pragma once
// git's changed-path Bloom filters, as a commit-graph stores them (chunks
// BIDX and BDAT): for each commit, the paths its first-parent diff touches
// and every directory above them. A filter answers "certainly not changed"
// or "maybe changed", so a reader may skip commits, never add any.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vostrel::git {

// The header of a layer's BDAT chunk.
struct BloomSettings {
  std::uint32_t hash_version = 0;
  std::uint32_t hashes = 0;  // bits set per key
  std::uint32_t bits_per_entry = 0;

  friend bool operator==(const BloomSettings&, const BloomSettings&) = default;
};

// MurmurHash3 (x86, 32 bits), bytes read unsigned: version 2's hashing,
// and version 1's for paths of bytes up to 0x7f. Version 1 read each byte as
// a plain `char`, sign-extended above 0x7f where `char` is signed (x86) and
// not where it is unsigned (ARM), so its filters for other paths depend on
// the machine that wrote them.
std::uint32_t murmur3(std::uint32_t seed, std::string_view data) noexcept;

// A path's keys (the path and each directory above it) hashed for the
// filters of one setting.
class BloomQuery {
 public:
  // nullopt when filters of these settings cannot answer for the path:
  // a version other than 1 or 2, or version 1 and a path holding a byte
  // above 0x7f, whose hash depended on the platform that wrote the file.
  static std::optional<BloomQuery> make(std::string_view path, const BloomSettings& settings);

  // False only when the filter rules out a change to the path: some key is
  // certainly absent. An empty filter rules out nothing, as in git.
  bool may_have_changed(const unsigned char* filter, std::size_t size) const noexcept;

 private:
  std::uint32_t per_key_ = 0;
  std::vector<std::uint32_t> hashes_;  // per_key_ for each key
};

}  // namespace vostrel::git
