/*
 * Reads objects of any type from packs mapped into memory. read finds the id through the packs'
 * indexes, entry parses the entry's header and its delta base, and object_at follows the chain of
 * bases down to a kept object or one stored whole, then applies the deltas back up. Each object
 * made is kept in a fixed table of slots whose total bytes are bounded, so the next delta can find
 * its base there. read changes the slots, the delta buffer and last_pack_ without any locking.
 * ObjectReader tries the packs first and, on any miss, falls back to libgit2's object database,
 * which it opens on first need.
 */
#include "core/git/pack_objects.hpp"

#include <sys/mman.h>

#include <cstring>

namespace vostrel::git {
namespace {

constexpr std::size_t kHashSize = GIT_OID_RAWSZ;
// Larger objects are left to libgit2.
constexpr std::uint64_t kLargest = std::uint64_t(1) << 28;
// git writes chains of 50 at most by default; a longer one is still read,
// a loop is not.
constexpr std::size_t kDeepest = 10000;
// What the kept objects may hold, and how many there are: recent versions
// of the trees and files a walk down the history is reading.
constexpr std::size_t kKeptBytes = std::size_t(32) << 20;
// slot masks a hash with kSlots - 1, so this must stay a power of two.
constexpr std::size_t kSlots = 4096;
// Objects above this size are never kept; they are rebuilt on each read.
constexpr std::size_t kLargestKept = std::size_t(1) << 20;

bool is_base_type(int type) { return type >= GIT_OBJECT_COMMIT && type <= GIT_OBJECT_TAG; }
bool is_delta(int type) { return type == GIT_OBJECT_OFS_DELTA || type == GIT_OBJECT_REF_DELTA; }

// git's delta format: the base's size, the result's, then copies from the
// base and inserted bytes.
bool apply_delta(std::string_view base, std::string_view delta, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(delta.data());
  const auto* const end = p + delta.size();
  // Base-128 with the low group first, and the high bit meaning more follows: bytes 0x91 0x01 give
  // 0x11 | (1 << 7) = 145. The shift bound stops a run of continuation bytes from overflowing.
  const auto varint = [&](std::uint64_t& v) {
    v = 0;
    unsigned c = 0;
    int shift = 0;
    do {
      if (p == end || shift > 63) return false;
      c = *p++;
      v |= std::uint64_t(c & 0x7f) << shift;
      shift += 7;
    } while ((c & 0x80) != 0);
    return true;
  };
  std::uint64_t base_size = 0;
  std::uint64_t result_size = 0;
  // The stated base size must match the base actually made, or the delta belongs to some other
  // object.
  if (!varint(base_size) || !varint(result_size) || base_size != base.size() || result_size > kLargest) return false;
  out.resize(static_cast<std::size_t>(result_size));
  char* o = out.data();
  std::uint64_t left = result_size;
  while (p < end) {
    const unsigned op = *p++;
    // A copy: the low four bits say which offset bytes follow, the next three which size bytes
    // follow, each least significant first. For example, op 0x91 is followed by one offset byte
    // and one size byte.
    if ((op & 0x80) != 0) {
      std::uint64_t from = 0;
      std::uint64_t n = 0;
      for (int i = 0; i < 4; ++i) {
        if ((op & (1U << i)) == 0) continue;
        if (p == end) return false;
        from |= std::uint64_t(*p++) << (8 * i);
      }
      for (int i = 0; i < 3; ++i) {
        if ((op & (0x10U << i)) == 0) continue;
        if (p == end) return false;
        n |= std::uint64_t(*p++) << (8 * i);
      }
      // A size field of zero stands for 65536 bytes.
      if (n == 0) n = 0x10000;
      // Written as n > size - from so the sum cannot overflow.
      if (from > base.size() || n > base.size() - from || n > left) return false;
      std::memcpy(o, base.data() + from, static_cast<std::size_t>(n));
      o += n;
      left -= n;
    } else if (op != 0) {
      if (op > static_cast<std::size_t>(end - p) || op > left) return false;
      std::memcpy(o, p, op);
      p += op;
      o += op;
      left -= op;
    } else {
      return false;  // reserved
    }
  }
  // The result must come out exactly as long as the delta declared.
  return left == 0;
}

}  // namespace

PackObjects::PackObjects(const Packs& packs)
    : packs_(packs), maps_(packs.size()), inflater_(libdeflate_alloc_decompressor()), slots_(kSlots) {
  for (std::size_t k = 0; k < packs.size(); ++k) {
    const Pack& pack = *packs[k];
    void* p = mmap(nullptr, static_cast<std::size_t>(pack.size), PROT_READ, MAP_PRIVATE, pack.fd, 0);
    // A pack that cannot be mapped keeps a null mapping, and entry then answers nothing for it.
    if (p != MAP_FAILED) maps_[k] = Mapping{static_cast<const unsigned char*>(p), static_cast<std::size_t>(pack.size)};
  }
}

PackObjects::~PackObjects() {
  for (const Mapping& m : maps_) {
    if (m.data != nullptr) munmap(const_cast<unsigned char*>(m.data), m.size);
  }
  if (inflater_ != nullptr) libdeflate_free_decompressor(inflater_);
}

std::optional<PackObjects::Where> PackObjects::find(const git_oid& id) const {
  const auto in = [&](std::uint32_t k) -> std::optional<Where> {
    const auto pos = packs_[k]->find(id);
    if (!pos) return std::nullopt;
    const std::uint64_t o = packs_[k]->offset(*pos);
    if (o == 0) return std::nullopt;
    return Where{k, o};
  };
  // The pack that held the last object read is tried first, since consecutive reads tend to hit
  // the same pack.
  if (last_pack_ < packs_.size()) {
    if (auto w = in(last_pack_)) return w;
  }
  for (std::uint32_t k = 0; k < packs_.size(); ++k) {
    if (k == last_pack_) continue;
    if (auto w = in(k)) return w;
  }
  return std::nullopt;
}

std::optional<PackObjects::Entry> PackObjects::entry(Where at) const {
  const Mapping& m = maps_[at.pack];
  // No entry lies in the 12-byte pack header or in the trailing checksum of kHashSize bytes.
  if (m.data == nullptr || at.offset < 12 || at.offset >= m.size - kHashSize) return std::nullopt;
  const unsigned char* p = m.data + at.offset;
  const unsigned char* const stop = m.data + m.size - kHashSize;
  unsigned c = *p++;
  Entry e;
  // First header byte: bit 7 means more size bytes follow, bits 4 to 6 give the type, and the low
  // four bits give the size's low bits. For example, 0x95 is type 1 with size bits 5, continued.
  e.type = static_cast<int>((c >> 4) & 7);
  e.size = c & 15;
  int shift = 4;
  while ((c & 0x80) != 0) {
    if (p >= stop || shift > 56) return std::nullopt;
    c = *p++;
    e.size |= std::uint64_t(c & 0x7f) << shift;
    shift += 7;
  }
  if (e.size > kLargest) return std::nullopt;
  if (e.type == GIT_OBJECT_OFS_DELTA) {
    // The base's distance back, in git's own variable-length form.
    if (p >= stop) return std::nullopt;
    c = *p++;
    std::uint64_t back = c & 0x7f;
    while ((c & 0x80) != 0) {
      if (p >= stop || back > (UINT64_MAX >> 8)) return std::nullopt;
      c = *p++;
      // Adding one before each shift gives every distance a single encoding: 0x81 0x00 gives (1 +
      // 1) << 7 = 256.
      back = ((back + 1) << 7) | (c & 0x7f);
    }
    // The base must start at or after the pack header.
    if (back == 0 || back > at.offset - 12) return std::nullopt;
    e.base = Where{at.pack, at.offset - back};
  } else if (e.type == GIT_OBJECT_REF_DELTA) {
    if (stop - p < static_cast<std::ptrdiff_t>(kHashSize)) return std::nullopt;
    git_oid base;
    std::memcpy(base.id, p, kHashSize);
    p += kHashSize;
    // A REF_DELTA's base is found by id and may lie in another pack.
    const auto where = find(base);
    if (!where) return std::nullopt;
    e.base = *where;
  } else if (!is_base_type(e.type)) {
    return std::nullopt;
  }
  e.data_start = static_cast<std::uint64_t>(p - m.data);
  // At least one byte of compressed data must remain before the checksum.
  if (p >= stop) return std::nullopt;
  return e;
}

bool PackObjects::inflate(Where at, const Entry& e, std::string& out) {
  const Mapping& m = maps_[at.pack];
  if (inflater_ == nullptr) return false;
  out.resize(static_cast<std::size_t>(e.size));
  std::size_t produced = 0;
  // The input runs to the checksum; libdeflate stops at the end of the zlib stream. The result
  // must fill exactly the size the header gave.
  const libdeflate_result rc = libdeflate_zlib_decompress_ex(
      inflater_, m.data + e.data_start, m.size - kHashSize - static_cast<std::size_t>(e.data_start), out.data(),
      out.size(), nullptr, &produced);
  return rc == LIBDEFLATE_SUCCESS && produced == e.size;
}

PackObjects::Slot& PackObjects::slot(Where at) {
  // The pack number is moved to high bits so the same offset in two packs hashes apart. The
  // product's top 12 bits pick one of the 4096 slots.
  const std::uint64_t h = (at.offset ^ (std::uint64_t(at.pack) << 40)) * 0x9E3779B97F4A7C15ULL;
  return slots_[static_cast<std::size_t>(h >> 52) & (kSlots - 1)];
}

void PackObjects::keep(Where at, const Object& object) {
  const std::size_t n = object.bytes->size();
  if (n > kLargestKept) return;
  // Past the byte budget, every slot is emptied at once rather than evicted one at a time.
  if (kept_bytes_ + n > kKeptBytes) {
    for (Slot& s : slots_) s = Slot{};
    kept_bytes_ = 0;
  }
  Slot& s = slot(at);
  // Whatever the slot held, possibly another object's by collision, is replaced and its bytes
  // released from the count.
  if (s.object.bytes) kept_bytes_ -= s.object.bytes->size();
  s = Slot{at.pack, at.offset, object};
  kept_bytes_ += n;
}

std::optional<PackObjects::Object> PackObjects::object_at(Where at) {
  // Down the chain of bases to a kept object or one stored whole, then the
  // deltas applied back up; each object made on the way is kept.
  std::vector<std::pair<Where, Entry>> chain;
  Object made;
  for (Where w = at;;) {
    // Slots are shared by hash, so a hit needs both the pack and the offset to match.
    if (const Slot& s = slot(w); s.object.bytes && s.pack == w.pack && s.offset == w.offset) {
      made = s.object;
      break;
    }
    auto e = entry(w);
    if (!e) return std::nullopt;
    if (is_delta(e->type)) {
      // Bounds the walk so a chain of REF_DELTA bases that loops ends here.
      if (chain.size() == kDeepest) return std::nullopt;
      chain.emplace_back(w, *e);
      w = e->base;
      continue;
    }
    auto bytes = std::make_shared<std::string>();
    if (!inflate(w, *e, *bytes)) return std::nullopt;
    made = Object{static_cast<git_object_t>(e->type), std::move(bytes)};
    keep(w, made);
    break;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // Deltas are applied from the base upward into the reused delta_ buffer; the type stays the
    // base's, since a delta records none.
    if (!inflate(it->first, it->second, delta_)) return std::nullopt;
    auto bytes = std::make_shared<std::string>();
    if (!apply_delta(made.data(), delta_, *bytes)) return std::nullopt;
    made = Object{made.type, std::move(bytes)};
    keep(it->first, made);
  }
  return made;
}

std::optional<PackObjects::Object> PackObjects::read(const git_oid& id) {
  const auto where = find(id);
  if (!where) return std::nullopt;
  // last_pack_ is updated here because find is const.
  last_pack_ = where->pack;
  return object_at(*where);
}

ObjectReader::ObjectReader(git_repository* repo, const Packs* packs) : repo_(repo) {
  // Packs opened here live in own_packs_, which is declared before packed_ and so outlives it.
  if (packs == nullptr) {
    Buf objects;
    if (succeeded(git_repository_item_path(objects.out(), repo, GIT_REPOSITORY_ITEM_OBJECTS))) {
      own_packs_ = open_packs(objects.str());
      if (own_packs_) packs = &*own_packs_;
    }
  }
  // With no packs, every read goes to libgit2.
  if (packs != nullptr && !packs->empty()) packed_ = std::make_unique<PackObjects>(*packs);
}

Result<ObjectBytes> ObjectReader::read(const git_oid& id) {
  if (packed_) {
    if (auto o = packed_->read(id)) {
      const std::string_view data = o->data();
      return ObjectBytes{o->type, data, std::move(o->bytes)};
    }
  }
  // The object database is opened only when a read first misses the packs.
  if (!odb_) {
    auto odb = make<Odb>(git_repository_odb, repo_);
    if (!odb) return fail(std::move(odb.error()));
    odb_ = std::move(*odb);
  }
  auto object = make<OdbObject>(git_odb_read, odb_.get(), &id);
  if (!object) return fail(std::move(object.error()));
  git_odb_object* raw = object->get();
  ObjectBytes out{git_odb_object_type(raw),
                  std::string_view(static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw)), {}};
  // owner holds the libgit2 object so that data stays valid.
  out.owner = std::shared_ptr<git_odb_object>(std::move(*object));
  return out;
}

}  // namespace vostrel::git
