#include "core/git/index_entry.hpp"

#include <cstring>
#include <string_view>

#include "core/git/mapped_file.hpp"

namespace vostrel::git {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kEntryFixed = 62;  // times, dev, ino, mode, uid, gid, size, id, flags
constexpr std::uint16_t kAssumeValid = 0x8000;
constexpr std::uint16_t kExtended = 0x4000;
constexpr std::uint16_t kNameMask = 0x0fff;

// A varint of git's index version 4 (offset encoding), or nothing past `end`.
std::optional<std::uint64_t> read_varint(const unsigned char*& p, const unsigned char* end) {
  if (p >= end) return std::nullopt;
  unsigned char c = *p++;
  std::uint64_t value = c & 0x7f;
  while ((c & 0x80) != 0) {
    if (p >= end || value > (UINT64_MAX >> 8)) return std::nullopt;
    c = *p++;
    value = ((value + 1) << 7) | (c & 0x7f);
  }
  return value;
}

}  // namespace

std::optional<std::vector<IndexEntry>> read_index_entries(const std::string& index_file,
                                                           const std::vector<std::string>& paths) {
  MappedFile file;
  if (!file.map(index_file, false)) return std::nullopt;
  const unsigned char* data = file.data;
  const std::size_t size = file.size;
  if (size < kHeaderSize + GIT_OID_RAWSZ || std::memcmp(data, "DIRC", 4) != 0) return std::nullopt;
  const std::uint32_t version = be32(data + 4);
  if (version < 2 || version > 4) return std::nullopt;
  const std::uint32_t count = be32(data + 8);
  const unsigned char* p = data + kHeaderSize;
  const unsigned char* end = data + size - GIT_OID_RAWSZ;

  std::vector<IndexEntry> found(paths.size());
  std::string name;  // the entry's path (version 4 builds each from the one before)
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* entry = p;
    if (static_cast<std::size_t>(end - p) < kEntryFixed) return std::nullopt;
    const std::uint32_t mode = be32(entry + 24);
    const std::uint16_t flags = static_cast<std::uint16_t>((entry[60] << 8) | entry[61]);
    p += kEntryFixed;
    std::uint16_t extended = 0;
    if ((flags & kExtended) != 0) {
      if (version < 3 || end - p < 2) return std::nullopt;
      extended = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
      p += 2;
    }
    if (version == 4) {
      const auto strip = read_varint(p, end);
      if (!strip || *strip > name.size()) return std::nullopt;
      name.resize(name.size() - static_cast<std::size_t>(*strip));
      const auto* nul = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
      if (nul == nullptr) return std::nullopt;
      name.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(nul - p));
      p = nul + 1;
    } else {
      const auto* nul = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<std::size_t>(end - p)));
      if (nul == nullptr) return std::nullopt;
      const std::size_t length = static_cast<std::size_t>(nul - p);
      if ((flags & kNameMask) != kNameMask && length != (flags & kNameMask)) return std::nullopt;
      name.assign(reinterpret_cast<const char*>(p), length);
      // Entries are padded with 1 to 8 NULs to a multiple of eight bytes.
      const std::size_t used = static_cast<std::size_t>(nul - entry);
      p = entry + ((used + 8) & ~std::size_t{7});
      if (p > end) return std::nullopt;
    }
    // A sparse index's directory entries stand for whole trees.
    if ((mode & 0170000) == 0040000) return std::nullopt;
    for (std::size_t k = 0; k < paths.size(); ++k) {
      if (name != paths[k]) continue;
      const unsigned stage = (flags >> 12) & 3;
      // A file in conflict, or an entry git treats specially (assumed
      // unchanged, skip-worktree, intent-to-add), is left to libgit2.
      if (stage != 0 || (flags & kAssumeValid) != 0 || extended != 0 || found[k].present) return std::nullopt;
      found[k].present = true;
      found[k].mode = mode;
      git_oid_fromraw(&found[k].id, entry + 40);
    }
  }
  // The extensions after the entries: a split index ("link") keeps entries in
  // a second file, and a sparse one ("sdir") folds trees into single entries,
  // so with either the entries above are not the whole index.
  while (end - p >= 8) {
    const std::uint32_t length = be32(p + 4);
    if (std::memcmp(p, "link", 4) == 0 || std::memcmp(p, "sdir", 4) == 0) return std::nullopt;
    if (static_cast<std::uint64_t>(end - p) - 8 < length) return std::nullopt;
    p += 8 + length;
  }
  if (p != end) return std::nullopt;
  return found;
}

std::optional<IndexEntry> read_index_entry(const std::string& index_file, const std::string& path) {
  auto found = read_index_entries(index_file, {path});
  if (!found) return std::nullopt;
  return found->front();
}

}  // namespace vostrel::git
