#pragma once
// Commit objects read straight from a repository's packs: where thousands of
// commits are read at once, libgit2's per-object cost (a new inflate stream,
// its caches and locks, the whole pack mapped and unmapped per repository)
// outweighs the reading itself. Only commits stored whole are read here; the
// callers leave anything else to libgit2.

#include <git2.h>
#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/git/mapped_file.hpp"

namespace vostrel::git {

// One pack and its index (version 2). The pack is read with pread, so that
// the pages of a large pack never count against this process's memory; the
// index is mapped when it will be read through, and read with pread when it
// serves a few lookups.
struct Pack {
  MappedFile idx;
  int idx_fd = -1;
  std::uint64_t idx_size = 0;
  std::uint32_t fanout[256] = {};
  int fd = -1;
  std::uint64_t size = 0;
  std::uint32_t count = 0;
  const unsigned char* ids = nullptr;  // the mapped index's ids, when mapped
  std::uint64_t small_at = 0;          // 32-bit offsets
  std::uint64_t large_at = 0;          // 64-bit offsets
  std::uint64_t large_count = 0;

  Pack() = default;
  Pack(const Pack&) = delete;
  Pack& operator=(const Pack&) = delete;
  ~Pack();

  // False for a format it does not know, or a pack that is not the one its
  // index describes (as libgit2 refuses it too). `lookups`: the index will
  // serve a few finds rather than be read through.
  bool open(const std::string& idx_path, const std::string& pack_path, bool lookups = false);
  // The entry's offset in the pack, or 0 when the index points nowhere.
  std::uint64_t offset(std::uint32_t pos) const;
  // The entry holding `id`, if this pack has it.
  std::optional<std::uint32_t> find(const git_oid& id) const;

 private:
  bool read_idx(std::uint64_t at, void* out, std::size_t n) const;
};

// Every pack of an objects directory; nullopt when one cannot be opened.
// Finding and reading entries leaves a Pack unchanged: threads may share one.
using Packs = std::vector<std::unique_ptr<Pack>>;
std::optional<Packs> open_packs(const std::string& objects_dir, bool lookups = false);

// Reads pack entries that are commits stored whole, with one decompressor
// reused throughout (libdeflate: for objects of a few hundred bytes zlib spends
// most of its time setting up each stream's tables) and the pack read through a window that moves forward:
// entries read in the order they are stored cost one pread per window.
class PackReader {
 public:
  explicit PackReader(std::uint64_t window = std::uint64_t(1) << 20);
  ~PackReader();
  PackReader(const PackReader&) = delete;
  PackReader& operator=(const PackReader&) = delete;

  // The commit's bytes, valid until the next call; nullptr when the entry is
  // anything but a commit stored whole (or cannot be read).
  const unsigned char* commit(const Pack& pack, std::uint64_t offset, std::size_t& size);

 private:
  bool fill(const Pack& pack, std::uint64_t from, std::uint64_t need);

  std::uint64_t window_size_;
  const Pack* pack_ = nullptr;
  std::uint64_t window_start_ = 0;
  std::vector<unsigned char> window_;
  libdeflate_decompressor* inflater_;
  std::vector<unsigned char> buffer_;
};

// The raw bytes of each commit in `ids` that the packs hold whole; an empty
// string for any other (loose, a delta, elsewhere, unreadable).
std::vector<std::string> read_packed_commits(const Packs& packs, const git_oid* ids, std::size_t count);

}  // namespace vostrel::git
