#pragma once
// Objects of any type read straight from the packs, deltas applied. The
// searches, file_history and blame read a tree or two (and for content a
// blob) per commit of a long history; through libgit2's object database each
// read also pays a lookup across its backends, a new zlib stream, a copy into
// a new object and the cache's lock. Here the packs are mapped, entries
// inflated with one reused libdeflate decompressor, and recently made objects
// kept as bases for the next deltas (a tree's versions are stored as deltas of
// each other, so reading history in order finds its base made a moment ago).
// Anything this does not read (loose objects, alternates, a malformed entry)
// answers nothing and is the caller's to read through libgit2.

#include <git2.h>
#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/git/libgit2.hpp"
#include "core/git/pack_file.hpp"
#include "core/result.hpp"

namespace vostrel::git {

class PackObjects {
 public:
  struct Object {
    git_object_t type = GIT_OBJECT_INVALID;
    std::shared_ptr<const std::string> bytes;
    std::string_view data() const { return *bytes; }
  };

  // The packs must outlive this reader.
  explicit PackObjects(const Packs& packs);
  ~PackObjects();
  PackObjects(const PackObjects&) = delete;
  PackObjects& operator=(const PackObjects&) = delete;

  // The object, if a pack holds it and it reads as git writes it.
  std::optional<Object> read(const git_oid& id);

 private:
  struct Where {
    std::uint32_t pack;
    std::uint64_t offset;
  };
  struct Entry {
    int type = 0;
    std::uint64_t size = 0;
    std::uint64_t data_start = 0;
    Where base{};  // a delta's base
  };
  std::optional<Where> find(const git_oid& id) const;
  std::optional<Entry> entry(Where at) const;
  std::optional<Object> object_at(Where at);
  bool inflate(Where at, const Entry& e, std::string& out);
  struct Slot {
    std::uint32_t pack = UINT32_MAX;
    std::uint64_t offset = 0;
    Object object;
  };
  Slot& slot(Where at);
  void keep(Where at, const Object& object);

  const Packs& packs_;
  struct Mapping {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
  };
  std::vector<Mapping> maps_;
  libdeflate_decompressor* inflater_;
  std::vector<Slot> slots_;
  std::size_t kept_bytes_ = 0;
  std::string delta_;
  std::uint32_t last_pack_ = 0;
};

// An object's type and bytes, kept alive by `owner`.
struct ObjectBytes {
  git_object_t type = GIT_OBJECT_INVALID;
  std::string_view data;
  std::shared_ptr<const void> owner;
};

// Objects read from the packs where they hold them, and otherwise through
// libgit2's object database (which also gives any failure its text).
class ObjectReader {
 public:
  // `packs`: the repository's, kept by the caller; nullptr to open them here.
  explicit ObjectReader(git_repository* repo, const Packs* packs = nullptr);
  ObjectReader(const ObjectReader&) = delete;
  ObjectReader& operator=(const ObjectReader&) = delete;

  Result<ObjectBytes> read(const git_oid& id);

 private:
  git_repository* repo_;
  std::optional<Packs> own_packs_;
  std::unique_ptr<PackObjects> packed_;
  Odb odb_;
};

}  // namespace vostrel::git
