/*
 * Finds the file that git blame follows when a path is new relative to the parent commit.
 * deleted_files walks both trees together and gathers each file the parent tree loses, sharing one
 * prefix buffer across the recursion. blame_rename_source then tries three stages in order: an
 * identical blob, a lone source with the same base name at kBasenameScore, and the best-scoring
 * source at kMinimumScore. Scores come from span_counts, which turns a blob into sorted hash and
 * byte-count pairs, and estimate, which intersects two such lists. A failed tree or blob lookup
 * ends the search with that error.
 */
#include "core/git/blame_rename.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vostrel::git {
namespace {

// Scores run from 0 to kMaxScore; kBasenameScore works out to 30000 + 15000 = 45000.
constexpr int kMaxScore = 60000;
constexpr int kMinimumScore = 30000;                                      // 50%
constexpr int kBasenameScore = kMinimumScore + (kMaxScore - kMinimumScore) / 2;  // 75%
constexpr std::uint32_t kHashBase = 107927;
// A NUL byte within the first 8000 bytes makes span_counts treat the content as binary, and then
// carriage returns are kept.
constexpr std::size_t kBinaryCheckBytes = 8000;

bool is_regular(git_filemode_t mode) {
  return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE;
}

// diffcore-delta's spans: runs of up to 64 bytes ending at a line feed,
// hashed, with the bytes of each hash counted; sorted by hash.
std::vector<std::pair<std::uint32_t, std::uint64_t>> span_counts(std::string_view bytes) {
  const bool text = std::memchr(bytes.data(), 0, std::min(bytes.size(), kBinaryCheckBytes)) == nullptr;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> spans;
  std::uint32_t accum1 = 0;
  std::uint32_t accum2 = 0;
  std::uint64_t n = 0;
  const auto add = [&] {
    spans.emplace_back((accum1 + accum2 * 0x61) % kHashBase, n);
    n = 0;
    accum1 = accum2 = 0;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint32_t c = static_cast<unsigned char>(bytes[i]);
    // A carriage return before a line feed does not count in text.
    if (text && c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    const std::uint32_t old1 = accum1;
    // Both words shift left by 7 and take the other's top 7 bits, so earlier bytes keep mixing
    // into the hash; the new byte is then added to accum1.
    accum1 = (accum1 << 7) ^ (accum2 >> 25);
    accum2 = (accum2 << 7) ^ (old1 >> 25);
    accum1 += c;
    // A span closes after its 64th byte or at a line feed, which it includes: the bytes a, LF, b,
    // LF give two spans of 2 bytes each, and a skipped carriage return adds nothing to n.
    if (++n < 64 && c != '\n') continue;
    add();
  }
  // Trailing bytes without a final line feed form a last span; empty input yields no spans.
  if (n > 0) add();
  // Sorting groups equal hashes so the loop below can sum their byte counts, and leaves the
  // ascending order that estimate's merge needs.
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<std::uint32_t, std::uint64_t>> merged;
  for (const auto& s : spans) {
    if (!merged.empty() && merged.back().first == s.first) {
      merged.back().second += s.second;
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The files of `old_tree` that are gone from `new_tree` (absent, or a
// directory there), below `prefix`, in the order of git's tree diff.
Result<void> deleted_files(git_repository* repo, const git_tree* old_tree, const git_tree* new_tree,
                           std::string& prefix, std::vector<RenameSource>& out) {
  const std::size_t count = git_tree_entrycount(old_tree);
  for (std::size_t i = 0; i < count; ++i) {
    const git_tree_entry* o = git_tree_entry_byindex(old_tree, i);
    const char* name = git_tree_entry_name(o);
    const git_tree_entry* n = new_tree != nullptr ? git_tree_entry_byname(new_tree, name) : nullptr;
    // An entry unchanged in both mode and id is skipped whole, so identical subtrees are never
    // opened.
    if (n != nullptr && git_tree_entry_filemode_raw(o) == git_tree_entry_filemode_raw(n) &&
        git_oid_equal(git_tree_entry_id(o), git_tree_entry_id(n))) {
      continue;
    }
    const bool old_is_tree = git_tree_entry_type(o) == GIT_OBJECT_TREE;
    const bool new_is_tree = n != nullptr && git_tree_entry_type(n) == GIT_OBJECT_TREE;
    // A non-tree entry counts as deleted only when the new side lacks the name or holds a
    // directory there; a file whose content merely changed is left out.
    if (!old_is_tree) {
      if (n == nullptr || new_is_tree) {
        out.push_back(RenameSource{prefix + name, PathEntry{*git_tree_entry_id(o), git_tree_entry_filemode(o)}});
      }
      continue;
    }
    auto old_sub = make<Tree>(git_tree_lookup, repo, git_tree_entry_id(o));
    if (!old_sub) return fail(std::move(old_sub.error()));
    // new_sub is only filled when the new side also holds a tree; otherwise the recursion gets
    // new_sub's empty handle in place of a new tree.
    Tree new_sub;
    if (new_is_tree) {
      auto sub = make<Tree>(git_tree_lookup, repo, git_tree_entry_id(n));
      if (!sub) return fail(std::move(sub.error()));
      new_sub = std::move(*sub);
    }
    // The name and a slash extend the shared prefix for the recursion and are cut off again before
    // any error is returned, so later siblings see the original prefix.
    const std::size_t mark = prefix.size();
    prefix.append(name).push_back('/');
    auto inner = deleted_files(repo, old_sub->get(), new_sub.get(), prefix, out);
    prefix.resize(mark);
    if (!inner) return inner;
  }
  return {};
}

Result<std::string> blob_bytes(git_repository* repo, const git_oid& id) {
  auto blob = make<Blob>(git_blob_lookup, repo, &id);
  if (!blob) return fail(std::move(blob.error()));
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob->get())),
                     static_cast<std::size_t>(git_blob_rawsize(blob->get())));
}

// estimate_similarity: nothing for non-regular files or sizes too far apart.
int estimate(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& src, std::uint64_t src_size,
             const std::vector<std::pair<std::uint32_t, std::uint64_t>>& dst, std::uint64_t dst_size) {
  // Sizes more than half apart score 0: for 100 and 300 bytes, 300 x 30000 = 9,000,000 is below
  // 200 x 60000 = 12,000,000.
  const std::uint64_t max_size = std::max(src_size, dst_size);
  const std::uint64_t delta_size = max_size - std::min(src_size, dst_size);
  if (max_size * (kMaxScore - kMinimumScore) < delta_size * kMaxScore) return 0;
  // An empty destination scores 0, which also keeps the division below from using a zero max_size
  // when both sides are empty.
  if (dst_size == 0) return 0;
  std::uint64_t copied = 0;
  auto d = dst.begin();
  // Both lists are sorted by hash, so a single pass moves d along with s; each shared hash adds
  // the smaller of its two byte counts.
  for (const auto& s : src) {
    while (d != dst.end() && d->first < s.first) ++d;
    if (d != dst.end() && d->first == s.first) {
      copied += std::min(s.second, d->second);
      ++d;
    }
  }
  // The copied bytes as a share of the larger size: 150 of 300 bytes gives 30000, exactly
  // kMinimumScore.
  return static_cast<int>(copied * kMaxScore / max_size);
}

}  // namespace

int git_similarity(std::string_view src, std::string_view dst) {
  return estimate(span_counts(src), src.size(), span_counts(dst), dst.size());
}

Result<std::optional<RenameSource>> blame_rename_source(git_repository* repo, const git_oid& parent_tree,
                                                        const git_oid& tree, const std::string& path,
                                                        const PathEntry& dst) {
  using Found = std::optional<RenameSource>;
  auto old_tree = make<Tree>(git_tree_lookup, repo, &parent_tree);
  if (!old_tree) return fail(std::move(old_tree.error()));
  auto new_tree = make<Tree>(git_tree_lookup, repo, &tree);
  if (!new_tree) return fail(std::move(new_tree.error()));
  std::vector<RenameSource> sources;
  std::string prefix;
  if (auto r = deleted_files(repo, old_tree->get(), new_tree->get(), prefix, sources); !r) return fail(r.error());
  if (sources.empty()) return Found();

  // Exact: the same blob (and mode, unless both are regular files); the
  // first of the same base name, else the first.
  const RenameSource* exact = nullptr;
  for (const RenameSource& s : sources) {
    if (git_oid_equal(&s.entry.id, &dst.id) == 0) continue;
    // Modes must match unless both are regular files, so a file whose executable bit changed still
    // pairs exactly.
    if ((!is_regular(s.entry.mode) || !is_regular(dst.mode)) && s.entry.mode != dst.mode) continue;
    // The current match is replaced only when it lacks the destination's base name and this one
    // has it, so the first same-named match wins, else the first match.
    if (exact == nullptr || (base_name(exact->path) != base_name(path) && base_name(s.path) == base_name(path))) {
      exact = &s;
    }
  }
  if (exact != nullptr) return Found(*exact);
  // Without an identical blob, a non-regular destination has no content to compare and gets no
  // source.
  if (!is_regular(dst.mode)) return Found();

  auto dst_bytes = blob_bytes(repo, dst.id);
  if (!dst_bytes) return fail(std::move(dst_bytes.error()));
  const auto dst_spans = span_counts(*dst_bytes);
  // The destination's spans are computed once; non-regular sources score 0 without reading their
  // blob.
  const auto score_of = [&](const RenameSource& s) -> Result<int> {
    if (!is_regular(s.entry.mode)) return 0;
    auto bytes = blob_bytes(repo, s.entry.id);
    if (!bytes) return fail(std::move(bytes.error()));
    return estimate(span_counts(*bytes), bytes->size(), dst_spans, dst_bytes->size());
  };

  // A source whose base name no other source has, similar enough.
  const RenameSource* same_name = nullptr;
  int same_name_count = 0;
  for (const RenameSource& s : sources) {
    if (base_name(s.path) == base_name(path)) {
      same_name = &s;
      ++same_name_count;
    }
  }
  // This stage applies only when exactly one source shares the base name; when that source scores
  // below 45000, or two or more share the name, the full ranking below scores every source, that
  // one included.
  if (same_name_count == 1) {
    auto score = score_of(*same_name);
    if (!score) return fail(std::move(score.error()));
    if (*score >= kBasenameScore) return Found(*same_name);
  }

  // The best score, then the same base name; the first of equals.
  const RenameSource* best = nullptr;
  int best_score = -1;
  bool best_named = false;
  for (const RenameSource& s : sources) {
    auto score = score_of(s);
    if (!score) return fail(std::move(score.error()));
    const bool named = base_name(s.path) == base_name(path);
    // best_score starts at -1 so the first source is always taken; a later one replaces it on a
    // higher score, or on an equal score when it shares the base name and the current best does
    // not.
    if (*score > best_score || (*score == best_score && named && !best_named)) {
      best = &s;
      best_score = *score;
      best_named = named;
    }
  }
  if (best != nullptr && best_score >= kMinimumScore) return Found(*best);
  return Found();
}

}  // namespace vostrel::git
