#include "core/commands/blame.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <queue>
#include <tuple>

#include "core/commands/detail.hpp"
#include "core/commands/files.hpp"
#include "core/commands/history_read.hpp"
#include "core/git/blame_rename.hpp"
#include "core/git/tree_path.hpp"
#include "core/text.hpp"

namespace vostrel {
namespace {

using git::PathEntry;

// A line still looking for its commit: its place in the final file and its
// number (from 0) in the file of the origin that holds it.
struct Pending {
  std::uint32_t final_line;
  std::uint32_t line;
};

// A file at a commit that lines are passed to.
struct Origin {
  git_oid commit;
  std::string path;
  PathEntry entry;
  std::vector<Pending> lines;
};

std::string origin_key(const git_oid& commit, const std::string& path) {
  return std::string(reinterpret_cast<const char*>(commit.id), GIT_OID_RAWSZ) + path;
}

// Whether two entries are of one kind (file, link, submodule), as git tells a
// modification from a type change.
bool same_kind(git_filemode_t a, git_filemode_t b) {
  const auto kind = [](git_filemode_t m) { return m == GIT_FILEMODE_LINK ? 1 : m == GIT_FILEMODE_COMMIT ? 2 : 0; };
  return kind(a) == kind(b);
}

// git's xdi_diff cuts the common end of both files in 1 KiB blocks (giving
// back the part of a line) before xdiff runs, which can move where xdiff
// places a change; blame's diffs are made the same way. Answers how much.
std::size_t common_tail_cut(std::string_view a, std::string_view b) {
  constexpr std::size_t kBlock = 1024;
  std::size_t trimmed = 0;
  const char* ap = a.data() + a.size();
  const char* bp = b.data() + b.size();
  const std::size_t smaller = std::min(a.size(), b.size());
  while (kBlock + trimmed <= smaller && std::memcmp(ap - kBlock, bp - kBlock, kBlock) == 0) {
    trimmed += kBlock;
    ap -= kBlock;
    bp -= kBlock;
  }
  std::size_t recovered = 0;
  while (recovered < trimmed) {
    if (ap[recovered++] == '\n') break;
  }
  return trimmed - recovered;
}

std::string_view bytes_of(git_blob* blob) {
  return {static_cast<const char*>(git_blob_rawcontent(blob)), static_cast<std::size_t>(git_blob_rawsize(blob))};
}

// For each line of `target` (from 0), the line of `parent` it is unchanged
// from, or -1: the lines outside xdiff's hunks with no context, as git blame
// diffs a parent's file against its child's.
Result<std::vector<std::int64_t>> unchanged_lines(git_blob* parent, git_blob* target, std::size_t target_lines) {
  struct Walk {
    std::vector<std::int64_t> map;
    std::int64_t old_next = 0;  // from 0
    std::int64_t new_next = 0;
    void same_until(std::int64_t new_end) {
      for (; new_next < new_end && new_next < static_cast<std::int64_t>(map.size()); ++new_next, ++old_next) {
        map[static_cast<std::size_t>(new_next)] = old_next;
      }
    }
  } walk;
  walk.map.assign(target_lines, -1);
  git_diff_options opts;
  git_diff_init_options(&opts, GIT_DIFF_OPTIONS_VERSION);
  opts.flags |= GIT_DIFF_FORCE_TEXT | GIT_DIFF_INDENT_HEURISTIC;
  opts.context_lines = 0;
  opts.interhunk_lines = 0;
  const auto on_hunk = [](const git_diff_delta*, const git_diff_hunk* h, void* payload) -> int {
    auto* w = static_cast<Walk*>(payload);
    // A side with no lines names the line before the change.
    const std::int64_t old_first = (h->old_lines > 0 ? h->old_start : h->old_start + 1) - 1;
    const std::int64_t new_first = (h->new_lines > 0 ? h->new_start : h->new_start + 1) - 1;
    w->same_until(new_first);
    w->old_next = old_first + h->old_lines;
    w->new_next = new_first + h->new_lines;
    return 0;
  };
  std::string_view p = bytes_of(parent);
  std::string_view t = bytes_of(target);
  int rc = 0;
  if (const std::size_t cut = common_tail_cut(p, t); cut > 0) {
    p.remove_suffix(cut);
    t.remove_suffix(cut);
    rc = git_diff_buffers(p.data(), p.size(), nullptr, t.data(), t.size(), nullptr, &opts, nullptr, nullptr,
                          on_hunk, nullptr, &walk);
  } else {
    // Nothing to cut: the blobs themselves, whose ids libgit2 need not
    // compute as it does for buffers (SHA-1 was 40% of a diff's time).
    rc = git_diff_blobs(parent, nullptr, target, nullptr, &opts, nullptr, nullptr, on_hunk, nullptr, &walk);
  }
  if (rc < 0) return git::libgit2_failure();
  walk.same_until(static_cast<std::int64_t>(target_lines));
  return std::move(walk.map);
}

std::size_t count_lines(std::string_view bytes) {
  std::size_t n = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  return bytes.empty() || bytes.back() == '\n' ? n : n + 1;
}

class Blamer {
 public:
  Blamer(git_repository* repo, std::size_t lines) : repo_(repo), trees_(repo, commit_graph_file(repo)), found_(lines) {}

  Result<void> start(const git_oid& commit, const std::string& path, const PathEntry& entry) {
    std::vector<Pending> all(found_.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = Pending{i, i};
    return give(commit, path, entry, std::move(all));
  }

  Result<void> run() {
    while (!queue_.empty()) {
      const std::string key = std::get<2>(queue_.top());
      queue_.pop();
      auto it = origins_.find(key);
      if (it == origins_.end()) continue;
      Origin origin = std::move(it->second);
      origins_.erase(it);
      if (auto r = pass(origin); !r) return r;
    }
    return {};
  }

  struct Found {
    git_oid commit;
    std::uint32_t line;
    std::string path;
  };
  std::vector<Found>& found() { return found_; }

 private:
  // Lines passed to a parent's file join what it already holds.
  Result<void> give(const git_oid& commit, const std::string& path, const PathEntry& entry,
                    std::vector<Pending> lines) {
    if (lines.empty()) return {};
    const std::string key = origin_key(commit, path);
    auto [it, fresh] = origins_.try_emplace(key);
    if (fresh) {
      auto facts = trees_.commit(commit);
      if (!facts) return fail(std::move(facts.error()));
      it->second = Origin{commit, path, entry, {}};
      // Newest commit first, as git takes them; the answer does not depend
      // on the order, each line's way down being its own.
      queue_.emplace((*facts)->time, ++serial_, key);
    }
    auto& held = it->second.lines;
    held.insert(held.end(), lines.begin(), lines.end());
    return {};
  }

  void settle(const Origin& origin, const std::vector<Pending>& lines) {
    for (const Pending& p : lines) found_[p.final_line] = Found{origin.commit, p.line + 1, origin.path};
  }

  Result<git::Blob> blob(const git_oid& id) { return git::make<git::Blob>(git_blob_lookup, repo_, &id); }

  // git's pass_blame without -M or -C: the whole file to the first parent
  // holding the same blob; else each line unchanged against a parent's file
  // (same path, or where the file was renamed from) to the first such parent;
  // what is left was made here.
  Result<void> pass(Origin& origin) {
    auto facts = trees_.commit(origin.commit);
    if (!facts) return fail(std::move(facts.error()));
    const git_oid tree = (*facts)->tree;
    const std::vector<git_oid> parents = (*facts)->parents;

    struct Scapegoat {
      std::string path;
      PathEntry entry;
    };
    std::vector<std::optional<Scapegoat>> goats(parents.size());
    std::vector<git_oid> parent_trees(parents.size());
    std::vector<bool> absent(parents.size(), false);
    const auto same_blob_before = [&](std::size_t i, const git_oid& blob) {
      for (std::size_t j = 0; j < i; ++j) {
        if (goats[j] && git_oid_equal(&goats[j]->entry.id, &blob) != 0) return true;
      }
      return false;
    };
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < parents.size(); ++i) {
        if (goats[i]) continue;
        std::optional<Scapegoat> goat;
        if (round == 0) {
          // The filter rules out a change against the first parent: the
          // same file there, passed whole (git blame reads it so too).
          if (i == 0 && !trees_.may_have_changed(origin.commit, origin.path)) {
            return give(parents[0], origin.path, origin.entry, std::move(origin.lines));
          }
          auto pf = trees_.commit(parents[i]);
          if (!pf) return fail(std::move(pf.error()));
          parent_trees[i] = (*pf)->tree;
          auto entry = trees_.at(parent_trees[i], origin.path);
          if (!entry) return fail(std::move(entry.error()));
          absent[i] = !*entry;
          // A type change is no origin, as an added file is none.
          if (*entry && same_kind((*entry)->mode, origin.entry.mode)) goat = Scapegoat{origin.path, **entry};
        } else if (absent[i]) {
          // Renamed from another file of the parent.
          auto source = git::blame_rename_source(repo_, parent_trees[i], tree, origin.path, origin.entry);
          if (!source) return fail(std::move(source.error()));
          if (*source) goat = Scapegoat{std::move((*source)->path), (*source)->entry};
        }
        if (!goat) continue;
        if (git_oid_equal(&goat->entry.id, &origin.entry.id) != 0) {
          return give(parents[i], goat->path, goat->entry, std::move(origin.lines));
        }
        if (!same_blob_before(i, goat->entry.id)) goats[i] = std::move(goat);
      }
    }

    std::vector<Pending> left = std::move(origin.lines);
    git::Blob target;
    std::size_t target_lines = 0;
    for (std::size_t i = 0; i < parents.size() && !left.empty(); ++i) {
      if (!goats[i]) continue;
      if (!target) {
        auto t = blob(origin.entry.id);
        if (!t) return fail(std::move(t.error()));
        target = std::move(*t);
        target_lines = count_lines(bytes_of(target.get()));
      }
      auto parent_blob = blob(goats[i]->entry.id);
      if (!parent_blob) return fail(std::move(parent_blob.error()));
      auto map = unchanged_lines(parent_blob->get(), target.get(), target_lines);
      if (!map) return fail(std::move(map.error()));
      std::vector<Pending> passed;
      std::vector<Pending> kept;
      for (const Pending& p : left) {
        const std::int64_t to = p.line < map->size() ? (*map)[p.line] : -1;
        if (to >= 0) {
          passed.push_back(Pending{p.final_line, static_cast<std::uint32_t>(to)});
        } else {
          kept.push_back(p);
        }
      }
      if (auto r = give(parents[i], goats[i]->path, goats[i]->entry, std::move(passed)); !r) return r;
      left = std::move(kept);
    }
    settle(origin, left);
    return {};
  }

  git_repository* repo_;
  git::TreePaths trees_;
  std::vector<Found> found_;
  std::map<std::string, Origin> origins_;
  std::priority_queue<std::tuple<std::int64_t, std::uint64_t, std::string>> queue_;
  std::uint64_t serial_ = 0;
};

}  // namespace

Result<Blame> blame(const std::string& path, const std::string& commit_id, const std::string& file_path) {
  const git::UnverifiedReads unverified;
  const git::CachedBlobs cached;  // each file is read as a child, then again as a parent
  auto opened = git::discover_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();
  auto file = sized_file(repo, commit_id, file_path);
  if (!file) return fail(std::move(file.error()));
  const FileEntry* entry = &file->entry;
  const std::uint64_t size = file->size;
  const std::string binary = quoted_path(file_path) + " is a binary file; blame reads text files only";
  if (size > kMaxDiffBlobSize) return fail(binary);  // never read: binary by its size alone
  auto blob = git::make<git::Blob>(git_blob_lookup, repo, &entry->id);
  if (!blob) return fail(std::move(blob.error()));
  const std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob->get())),
                               static_cast<std::size_t>(git_blob_rawsize(blob->get())));
  if (binary_as_diff(repo, file_path, size, bytes)) return fail(binary);

  // The lines answered: those that end within the first 1 MiB.
  Blame out;
  const std::size_t lines = count_lines(bytes);
  std::size_t answered = lines;
  if (bytes.size() > kMaxFileText) {
    answered = static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + kMaxFileText, '\n'));
    out.truncated = true;
  }

  Blamer blamer(repo, lines);
  if (auto r = blamer.start(file->commit, file_path, PathEntry{entry->id, entry->mode}); !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = blamer.run(); !r) return fail(std::move(r.error()));

  std::map<std::string, std::size_t> listed;
  out.lines.reserve(answered);
  for (std::size_t i = 0; i < answered; ++i) {
    const auto& f = blamer.found()[i];
    std::string id = git::oid_hex(&f.commit);
    if (!listed.count(id)) {
      auto c = git::make<git::Commit>(git_commit_lookup, repo, &f.commit);
      if (!c) return fail(std::move(c.error()));
      listed.emplace(id, out.commits.size());
      out.commits.push_back(commit_info(&f.commit, c->get()));
    }
    out.lines.push_back(BlameLine{std::move(id), f.line, lossy_utf8(f.path)});
  }
  return out;
}

void write_json(JsonWriter& w, const Blame& b) {
  w.begin_object();
  w.key("lines");
  w.begin_array();
  for (const BlameLine& l : b.lines) {
    w.begin_object();
    w.field("commit", l.commit);
    w.field("line", l.line);
    w.field("path", l.path);
    w.end_object();
  }
  w.end_array();
  w.key("commits");
  w.begin_object();
  for (const CommitInfo& c : b.commits) {
    w.key(c.id);
    w.begin_object();
    write_commit_fields(w, c);
    w.end_object();
  }
  w.end_object();
  w.field("truncated", b.truncated);
  w.end_object();
}

}  // namespace vostrel
