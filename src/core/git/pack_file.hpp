#pragma once
// Commit objects read straight from a repository's packs: where thousands of
// commits are read at once, libgit2's per-object cost (a new inflate stream,
// its caches and locks, the whole pack mapped and unmapped per repository)
// outweighs the reading itself. Only commits stored whole are read here; the
// callers leave anything else to libgit2.

#include <git2.h>
#include <libdeflate.h>

#include <atomic>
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

  // The entry at `offset` read through to where the next one starts. Only
  // commits and deltas are read (a pack stores its commits before its trees,
  // blobs and tags); `data` holds a commit's bytes, valid until the next call.
  struct Step {
    bool is_commit = false;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t next = 0;
  };
  std::optional<Step> step(const Pack& pack, std::uint64_t offset);

 private:
  struct Header {
    int type = 0;
    std::uint64_t size = 0;
    std::uint64_t data_start = 0;
  };
  std::optional<Header> header(const Pack& pack, std::uint64_t offset);
  // Inflates `size` bytes from `at`; `used` is the compressed length.
  const unsigned char* inflate(const Pack& pack, std::uint64_t at, std::uint64_t size, std::uint64_t& used);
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

// The commits of `ids` read in the order the packs store them, with no index
// lookup per commit: git writes a pack's commits first, in the order a walk
// from the branch tips meets them, so the newest commits of a history lie side
// by side near a pack's front. The places of a sample of the ids split that
// part of each pack into segments, which threads may read at once; each entry
// read is identified by its hash, so nothing but the commit itself can match.
// A segment ends early at a tree, blob or tag, at data it cannot read, or
// after a long run of commits not asked for; what no segment met is for the
// caller to look up.
class CommitScan {
 public:
  CommitScan(const Packs& packs, const git_oid* ids, std::size_t count);
  CommitScan(const CommitScan&) = delete;
  CommitScan& operator=(const CommitScan&) = delete;

  std::size_t segments() const { return segments_.size(); }
  // Reads segment `k`, calling take(i, bytes, size) for each entry that is
  // ids[i]: once per id across all segments and threads.
  template <typename Take>
  void scan(std::size_t k, PackReader& reader, Take&& take) {
    scan_segment(k, reader, [](void* f, std::size_t i, const unsigned char* d, std::size_t n) {
      (*static_cast<Take*>(f))(i, d, n);
    }, &take);
  }
  // Whether a segment met ids[i].
  bool met(std::size_t i) const { return met_[i].load(std::memory_order_acquire); }

 private:
  struct Segment {
    std::uint32_t pack;
    std::uint64_t from;
    std::uint64_t to;  // the next segment's start, or the pack's end
  };
  using TakeFn = void (*)(void*, std::size_t, const unsigned char*, std::size_t);
  void scan_segment(std::size_t k, PackReader& reader, TakeFn take, void* state);
  std::optional<std::size_t> wanted(const git_oid& id) const;

  const Packs& packs_;
  std::size_t count_;
  std::vector<std::pair<git_oid, std::size_t>> wanted_;  // sorted by id
  std::unique_ptr<std::atomic<bool>[]> met_;
  std::atomic<std::size_t> met_count_{0};
  std::vector<Segment> segments_;
};

}  // namespace vostrel::git
