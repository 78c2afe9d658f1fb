#include "core/git/similarity.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vostrel::git {
namespace {

using Heap = SimilaritySignature::Heap;

constexpr int kMaxRun = 80;
constexpr std::uint64_t kHashStart = 0x012345678ABCDEF0ULL;
constexpr int kMinHeapSize = 4;

bool is_space_not_lf(unsigned char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\v'; }

// Heap order as libgit2 keeps it: the heap of minimums has its largest value
// on top, the heap of maximums its smallest. The replacement step below keeps
// libgit2's exact behaviour (the top is dropped, the new value is not added),
// since the scores must match libgit2's to the unit.
template <bool kMaxs>
int order(std::uint32_t a, std::uint32_t b) {
  if constexpr (kMaxs) {
    return a < b ? -1 : a > b ? 1 : 0;
  } else {
    return a > b ? -1 : a < b ? 1 : 0;
  }
}

template <bool kMaxs>
void heap_up(Heap& h, int el) {
  int parent = (el - 1) >> 1;
  while (el > 0 && order<kMaxs>(h.values[parent], h.values[el]) > 0) {
    std::swap(h.values[parent], h.values[el]);
    el = parent;
    parent = (el - 1) >> 1;
  }
}

template <bool kMaxs>
void heap_down(Heap& h, int el) {
  while (el < h.size / 2) {
    const int left = 2 * el + 1;
    const int right = 2 * el + 2;
    const std::uint32_t v = h.values[el];
    const std::uint32_t lv = h.values[left];
    const std::uint32_t rv = h.values[right];
    if (order<kMaxs>(v, lv) < 0 && order<kMaxs>(v, rv) < 0) break;
    const int swap = order<kMaxs>(lv, rv) < 0 ? left : right;
    h.values[el] = h.values[swap];
    h.values[swap] = v;
    el = swap;
  }
}

template <bool kMaxs>
void heap_insert(Heap& h, std::uint32_t value) {
  if (h.size < kSignatureHeapSize) {
    h.values[h.size++] = value;
    heap_up<kMaxs>(h, h.size - 1);
  } else if (order<kMaxs>(value, h.values[0]) > 0) {
    h.size--;
    h.values[0] = h.values[h.size];
    heap_down<kMaxs>(h, 0);
  }
}

// Multiset overlap of two sorted arrays, scaled as libgit2 scales it.
int heap_similarity(const Heap& a, const Heap& b) {
  int matches = 0;
  int i = 0;
  int j = 0;
  while (i < a.size && j < b.size) {
    const std::uint32_t x = a.values[i];
    const std::uint32_t y = b.values[j];
    i += x <= y;
    j += y <= x;
    matches += x == y;
  }
  return 100 * (matches * 2) / (a.size + b.size);
}

}  // namespace

bool build_similarity_signature(SimilaritySignature& sig, const char* data, std::size_t size) {
  const auto* scan = reinterpret_cast<const unsigned char*>(data);
  const auto* end = scan + size;
  bool skip_space = true;  // leading white space of a line is ignored
  while (scan < end) {
    std::uint64_t state = kHashStart;
    int len = 0;
    while (scan < end && len < kMaxRun) {
      unsigned char ch = *scan;
      if (skip_space) {
        for (; scan < end && is_space_not_lf(ch); ch = *scan) ++scan;
      } else {
        for (; scan < end && ch == '\r'; ch = *scan) ++scan;
      }
      skip_space = ch == '\n';
      if (scan >= end) break;
      ++scan;
      if (ch == '\n' || ch == '\0') {
        ++sig.lines;
        break;
      }
      ++len;
      state = (state << 5) - state + ch;
    }
    if (len > 0) {
      heap_insert<false>(sig.mins, static_cast<std::uint32_t>(state));
      heap_insert<true>(sig.maxs, static_cast<std::uint32_t>(state));
      while (scan < end && (*scan == '\n' || *scan == '\0')) ++scan;
    }
  }
  if (sig.mins.size < kMinHeapSize) return false;
  std::sort(sig.mins.values, sig.mins.values + sig.mins.size);
  std::sort(sig.maxs.values, sig.maxs.values + sig.maxs.size);
  return true;
}

int compare_similarity_signatures(const SimilaritySignature& a, const SimilaritySignature& b) {
  if (a.mins.size == 0 && b.mins.size == 0) return (a.lines == 0 && b.lines == 0) ? 100 : 0;
  if (a.mins.size < kSignatureHeapSize) return heap_similarity(a.mins, b.mins);
  return (heap_similarity(a.mins, b.mins) + heap_similarity(a.maxs, b.maxs)) / 2;
}

namespace {

// A signature as the metric hands it to libgit2: the heaps, plus its number
// in the index and its overlaps with every earlier signature sharing a value.
struct IndexedSignature {
  SimilaritySignature sig;
  std::uint32_t number = 0;
  struct Overlap {
    std::uint32_t other;
    std::uint16_t mins;
    std::uint16_t maxs;
  };
  std::vector<Overlap> overlaps;  // ascending by `other`
  // Files with the same content share one signature (a file renamed or
  // copied without edits is the same blob on both sides): the key of its
  // blob id when shared, and how many files hold it.
  std::string blob;
  int holders = 1;
};

}  // namespace

// Value -> the signatures holding it, as chains through one array: open
// addressing keeps the many values that occur once out of the allocator.
class ValueIndex {
 public:
  struct Posting {
    std::uint32_t number;
    std::uint32_t count;
    std::uint32_t next;  // kEnd ends the chain
  };
  static constexpr std::uint32_t kEnd = 0xFFFFFFFFu;

  // The first posting of `value` (kEnd when none), and a place to add one.
  std::uint32_t& head(std::uint32_t value) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = mix(value) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.head == kEnd) {
        slot.value = value;
        ++used_;
        return slot.head;
      }
      if (slot.value == value) return slot.head;
    }
  }

  std::vector<Posting> postings;

 private:
  struct Slot {
    std::uint32_t value = 0;
    std::uint32_t head = kEnd;
  };

  static std::size_t mix(std::uint32_t v) { return static_cast<std::size_t>(v * 0x9E3779B1u) >> 4; }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    used_ = 0;
    for (const Slot& o : old) {
      if (o.head != kEnd) head(o.value) = o.head;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

struct SimilarityMetric::Index {
  ValueIndex mins;
  ValueIndex maxs;
  std::uint32_t next = 0;
  std::vector<IndexedSignature::Overlap> scratch;  // by number
  std::unordered_map<std::string, IndexedSignature*> by_blob;  // null: content too small
  std::vector<std::uint32_t> touched;

  // Adds one heap's values; the overlap of two heaps is the sum, over their
  // values, of the smaller count, which is what libgit2's merge counts.
  template <std::uint16_t IndexedSignature::Overlap::*Field>
  void add_heap(ValueIndex& index, const Heap& heap, std::uint32_t number) {
    for (int i = 0; i < heap.size;) {
      const std::uint32_t value = heap.values[i];
      int j = i + 1;
      while (j < heap.size && heap.values[j] == value) ++j;
      const auto count = static_cast<std::uint32_t>(j - i);
      std::uint32_t& head = index.head(value);
      for (std::uint32_t p = head; p != ValueIndex::kEnd; p = index.postings[p].next) {
        const ValueIndex::Posting& posting = index.postings[p];
        IndexedSignature::Overlap& o = scratch[posting.number];
        if (o.mins == 0 && o.maxs == 0) touched.push_back(posting.number);
        o.*Field = static_cast<std::uint16_t>(o.*Field + std::min(count, posting.count));
      }
      index.postings.push_back({number, count, head});
      head = static_cast<std::uint32_t>(index.postings.size() - 1);
      i = j;
    }
  }

  void add(IndexedSignature& s) {
    s.number = next++;
    scratch.resize(next, IndexedSignature::Overlap{0, 0, 0});
    add_heap<&IndexedSignature::Overlap::mins>(mins, s.sig.mins, s.number);
    add_heap<&IndexedSignature::Overlap::maxs>(maxs, s.sig.maxs, s.number);
    std::sort(touched.begin(), touched.end());
    s.overlaps.reserve(touched.size());
    for (std::uint32_t other : touched) {
      IndexedSignature::Overlap& o = scratch[other];
      s.overlaps.push_back({other, o.mins, o.maxs});
      o = {0, 0, 0};
    }
    touched.clear();
  }
};

namespace {

int heap_score(int matches, const Heap& a, const Heap& b) { return 100 * (matches * 2) / (a.size + b.size); }

int new_signature(void** out, const char* buf, std::size_t len, SimilarityMetric::Index& index) {
  *out = nullptr;
  auto* s = new (std::nothrow) IndexedSignature;
  if (s == nullptr) return -1;
  if (!build_similarity_signature(s->sig, buf, len)) {
    delete s;  // too small: no signature, as with libgit2's measure
    return 0;
  }
  try {
    index.add(*s);
  } catch (const std::bad_alloc&) {
    delete s;
    return -1;
  }
  *out = s;
  return 0;
}

// libgit2 hands over blob contents this way, so the content is that of the
// file's id, and a signature already made for that id is the same.
int buffer_signature(void** out, const git_diff_file* file, const char* buf, std::size_t len, void* payload) {
  auto& index = *static_cast<SimilarityMetric::Index*>(payload);
  if (file == nullptr || (file->flags & GIT_DIFF_FLAG_VALID_ID) == 0 || git_oid_is_zero(&file->id)) {
    return new_signature(out, buf, len, index);
  }
  try {
    std::string key(reinterpret_cast<const char*>(file->id.id), GIT_OID_RAWSZ);
    if (auto it = index.by_blob.find(key); it != index.by_blob.end()) {
      *out = it->second;
      if (it->second != nullptr) ++it->second->holders;
      return 0;
    }
    if (const int rc = new_signature(out, buf, len, index); rc < 0) return rc;
    auto* s = static_cast<IndexedSignature*>(*out);
    if (s != nullptr) s->blob = key;
    index.by_blob.emplace(std::move(key), s);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

// Only work-tree files come this way, and the commands diff trees only, where
// libgit2 hands over blob contents. Such a file is read whole here; libgit2's
// own measure reads it in chunks, which may split a run differently.
int file_signature(void** out, const git_diff_file*, const char* full_path, void* payload) {
  *out = nullptr;
  std::ifstream in(full_path, std::ios::binary);
  if (!in) return 0;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return new_signature(out, data.data(), data.size(), *static_cast<SimilarityMetric::Index*>(payload));
}

void free_signature(void* sig, void* payload) {
  auto* s = static_cast<IndexedSignature*>(sig);
  if (s == nullptr || --s->holders > 0) return;
  if (!s->blob.empty()) static_cast<SimilarityMetric::Index*>(payload)->by_blob.erase(s->blob);
  delete s;
}

int similarity(int* score, void* siga, void* sigb, void*) {
  if (siga == nullptr || sigb == nullptr) {
    *score = -1;
    return 0;
  }
  const auto& a = *static_cast<const IndexedSignature*>(siga);
  const auto& b = *static_cast<const IndexedSignature*>(sigb);
  if (&a == &b) {
    *score = compare_similarity_signatures(a.sig, b.sig);
    return 0;
  }
  const IndexedSignature& later = a.number > b.number ? a : b;
  const std::uint32_t earlier = a.number > b.number ? b.number : a.number;
  int mins = 0;
  int maxs = 0;
  auto it = std::lower_bound(later.overlaps.begin(), later.overlaps.end(), earlier,
                             [](const IndexedSignature::Overlap& o, std::uint32_t n) { return o.other < n; });
  if (it != later.overlaps.end() && it->other == earlier) {
    mins = it->mins;
    maxs = it->maxs;
  }
  // The same arithmetic as compare_similarity_signatures, on the counts.
  if (a.sig.mins.size < kSignatureHeapSize) {
    *score = heap_score(mins, a.sig.mins, b.sig.mins);
  } else {
    *score = (heap_score(mins, a.sig.mins, b.sig.mins) + heap_score(maxs, a.sig.maxs, b.sig.maxs)) / 2;
  }
  return 0;
}

}  // namespace

SimilarityMetric::SimilarityMetric()
    : index_(std::make_unique<Index>()),
      metric_{file_signature, buffer_signature, free_signature, similarity, index_.get()} {}

SimilarityMetric::~SimilarityMetric() = default;

}  // namespace vostrel::git
