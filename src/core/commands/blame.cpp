#include "core/commands/blame.hpp"

#include <algorithm>
#include <chrono>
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

}  // namespace

// The ranges of lines in the order the walk settles them, for blame_chunk:
// the walk is the same however it is cut, so a place in this list means the
// same ranges to every call.
struct BlameLog {
  struct Range {
    std::uint32_t first;  // in the file blamed, from 0
    std::uint32_t count;
    std::uint32_t line;   // in the commit's file, from 0
    std::uint32_t path;   // in `paths`
    std::uint32_t commit;  // in `commits`
    bool first_use;       // the first range naming its commit
  };
  std::size_t limit = 0;  // lines from this one on are not answered
  std::vector<Range> ranges;
  std::vector<std::uint64_t> attributed;  // lines covered by the ranges up to each one, itself included
  std::vector<std::string> paths;
  std::map<std::string, std::uint32_t> path_index;
  std::vector<CommitInfo> commits;
  std::map<std::string, std::uint32_t> commit_index;  // by raw id
};

namespace {

using Clock = std::chrono::steady_clock;

class Blamer {
 public:
  Blamer(git_repository* repo, std::size_t lines, BlameLog* log = nullptr)
      : repo_(repo), trees_(repo, commit_graph_file(repo)), found_(lines), log_(log) {}

  Result<void> start(const git_oid& commit, const std::string& path, const PathEntry& entry) {
    std::vector<Pending> all(found_.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = Pending{i, i};
    return give(commit, path, entry, std::move(all));
  }

  // Passes origins until none is left (true) or, after at least one, the
  // deadline has passed (false).
  Result<bool> run(std::optional<Clock::time_point> deadline = std::nullopt) {
    while (!queue_.empty()) {
      const std::string key = std::get<2>(queue_.top());
      queue_.pop();
      auto it = origins_.find(key);
      if (it == origins_.end()) continue;
      Origin origin = std::move(it->second);
      origins_.erase(it);
      if (auto r = pass(origin); !r) return fail(std::move(r.error()));
      if (deadline && !queue_.empty() && Clock::now() >= *deadline) return false;
    }
    return true;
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

  Result<void> settle(const Origin& origin, std::vector<Pending>& lines) {
    for (const Pending& p : lines) found_[p.final_line] = Found{origin.commit, p.line + 1, origin.path};
    return log_ ? logged(origin, lines) : Result<void>{};
  }

  // The settled lines as ranges of consecutive lines on both sides.
  Result<void> logged(const Origin& origin, std::vector<Pending>& lines) {
    std::sort(lines.begin(), lines.end(), [](const Pending& a, const Pending& b) { return a.final_line < b.final_line; });
    std::uint32_t path = 0;
    std::uint32_t commit = 0;
    bool first_use = false;
    if (!lines.empty() && lines.front().final_line < log_->limit) {
      const auto [p, fresh_path] = log_->path_index.try_emplace(origin.path, log_->paths.size());
      if (fresh_path) log_->paths.push_back(origin.path);
      path = p->second;
      const std::string raw(reinterpret_cast<const char*>(origin.commit.id), GIT_OID_RAWSZ);
      const auto [c, fresh_commit] = log_->commit_index.try_emplace(raw, log_->commits.size());
      if (fresh_commit) {
        auto read = git::make<git::Commit>(git_commit_lookup, repo_, &origin.commit);
        if (!read) {
          log_->commit_index.erase(c);
          return fail(std::move(read.error()));
        }
        log_->commits.push_back(commit_info(&origin.commit, read->get()));
      }
      commit = c->second;
      first_use = fresh_commit;
    }
    for (std::size_t i = 0; i < lines.size() && lines[i].final_line < log_->limit;) {
      std::size_t j = i + 1;
      while (j < lines.size() && lines[j].final_line < log_->limit && lines[j].final_line == lines[j - 1].final_line + 1 &&
             lines[j].line == lines[j - 1].line + 1) {
        ++j;
      }
      const auto count = static_cast<std::uint32_t>(j - i);
      log_->ranges.push_back(BlameLog::Range{lines[i].final_line, count, lines[i].line, path, commit, first_use});
      log_->attributed.push_back((log_->attributed.empty() ? 0 : log_->attributed.back()) + count);
      first_use = false;
      i = j;
    }
    return {};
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
    return settle(origin, left);
  }

  git_repository* repo_;
  git::TreePaths trees_;
  std::vector<Found> found_;
  std::map<std::string, Origin> origins_;
  std::priority_queue<std::tuple<std::int64_t, std::uint64_t, std::string>> queue_;
  std::uint64_t serial_ = 0;
  BlameLog* log_;
};

// One blame from the file's reading to its last pass; kept between the calls
// of blame_chunk. Not movable: the walk points at the repository it owns.
class BlameWalk {
 public:
  static Result<std::unique_ptr<BlameWalk>> open(const std::string& path, const std::string& commit_id,
                                                 const std::string& file_path, BlameLog* log) {
    auto opened = git::discover_repository(path);
    if (!opened) return fail(std::move(opened.error()));
    std::unique_ptr<BlameWalk> walk(new BlameWalk(std::move(*opened)));
    git_repository* repo = walk->repo_.get();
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
    walk->lines_ = count_lines(bytes);
    walk->answered_ = walk->lines_;
    if (bytes.size() > kMaxFileText) {
      walk->answered_ = static_cast<std::size_t>(std::count(bytes.begin(), bytes.begin() + kMaxFileText, '\n'));
      walk->truncated_ = true;
    }
    if (log != nullptr) log->limit = walk->answered_;
    walk->blamer_.emplace(repo, walk->lines_, log);
    if (auto r = walk->blamer_->start(file->commit, file_path, PathEntry{entry->id, entry->mode}); !r) {
      return fail(std::move(r.error()));
    }
    return walk;
  }

  Result<bool> run(std::optional<Clock::time_point> deadline = std::nullopt) { return blamer_->run(deadline); }

  git_repository* repo() const noexcept { return repo_.get(); }
  const std::vector<Blamer::Found>& found() { return blamer_->found(); }
  std::size_t answered() const noexcept { return answered_; }
  bool truncated() const noexcept { return truncated_; }

 private:
  explicit BlameWalk(git::Repository repo) : repo_(std::move(repo)) {}

  git::Repository repo_;
  std::optional<Blamer> blamer_;
  std::size_t lines_ = 0;
  std::size_t answered_ = 0;
  bool truncated_ = false;
};

}  // namespace

Result<Blame> blame(const std::string& path, const std::string& commit_id, const std::string& file_path) {
  const git::UnverifiedReads unverified;
  const git::CachedBlobs cached;  // each file is read as a child, then again as a parent
  auto walk = BlameWalk::open(path, commit_id, file_path, nullptr);
  if (!walk) return fail(std::move(walk.error()));
  if (auto r = (*walk)->run(); !r) return fail(std::move(r.error()));

  Blame out;
  out.truncated = (*walk)->truncated();
  const std::size_t answered = (*walk)->answered();
  std::map<std::string, std::size_t> listed;
  out.lines.reserve(answered);
  for (std::size_t i = 0; i < answered; ++i) {
    const auto& f = (*walk)->found()[i];
    std::string id = git::oid_hex(&f.commit);
    if (!listed.count(id)) {
      auto c = git::make<git::Commit>(git_commit_lookup, (*walk)->repo(), &f.commit);
      if (!c) return fail(std::move(c.error()));
      listed.emplace(id, out.commits.size());
      out.commits.push_back(commit_info(&f.commit, c->get()));
    }
    out.lines.push_back(BlameLine{std::move(id), f.line, lossy_utf8(f.path)});
  }
  return out;
}

// The blame that blame_chunk goes on with: one at a time, dropped when another
// is asked for; its walk is let go once it is done, its ranges kept.
struct KeptBlame {
  std::string path;
  std::string commit;
  std::string file_path;
  BlameLog log;
  std::unique_ptr<BlameWalk> walk;  // null once done
  std::uint64_t lines = 0;
  bool truncated = false;
};

BlameChunks::BlameChunks() = default;
BlameChunks::~BlameChunks() = default;

Result<BlameChunk> BlameChunks::chunk(const std::string& path, const std::string& commit_id,
                                      const std::string& file_path, std::uint64_t skip,
                                      std::chrono::nanoseconds budget) {
  const auto deadline = Clock::now() + budget;
  const git::UnverifiedReads unverified;
  const git::CachedBlobs cached;
  if (!kept_ || kept_->path != path || kept_->commit != commit_id || kept_->file_path != file_path) {
    kept_.reset();
    auto fresh = std::make_unique<KeptBlame>();
    auto walk = BlameWalk::open(path, commit_id, file_path, &fresh->log);
    if (!walk) return fail(std::move(walk.error()));
    fresh->path = path;
    fresh->commit = commit_id;
    fresh->file_path = file_path;
    fresh->lines = (*walk)->answered();
    fresh->truncated = (*walk)->truncated();
    fresh->walk = std::move(*walk);
    kept_ = std::move(fresh);
    ++walks_;
  }
  KeptBlame& kept = *kept_;
  if (kept.walk) {
    auto ran = kept.walk->run(deadline);
    if (!ran) {
      kept_.reset();
      return fail(std::move(ran.error()));
    }
    if (*ran) kept.walk.reset();
  }
  const BlameLog& log = kept.log;
  BlameChunk out;
  const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(skip, log.ranges.size()));
  for (std::size_t i = from; i < log.ranges.size(); ++i) {
    const BlameLog::Range& r = log.ranges[i];
    const CommitInfo& info = log.commits[r.commit];
    if (r.first_use) out.commits.push_back(info);
    out.ranges.push_back(BlameRange{r.first + std::uint64_t{1}, r.count, info.id, r.line + std::uint64_t{1},
                                    lossy_utf8(log.paths[r.path])});
  }
  out.next = std::max<std::uint64_t>(skip, log.ranges.size());
  // A call past the ranges listed so far (a stale blame walked again) counts those.
  const std::size_t listed = static_cast<std::size_t>(std::min<std::uint64_t>(out.next, log.ranges.size()));
  out.attributed = listed == 0 ? 0 : log.attributed[listed - 1];
  out.lines = kept.lines;
  out.done = !kept.walk;
  out.truncated = kept.truncated;
  return out;
}

std::size_t BlameChunks::kept_bytes() const noexcept {
  if (!kept_) return 0;
  const BlameLog& log = kept_->log;
  std::size_t n = sizeof(KeptBlame) + log.ranges.capacity() * sizeof(BlameLog::Range) +
                  log.attributed.capacity() * sizeof(std::uint64_t) + log.commits.capacity() * sizeof(CommitInfo);
  for (const std::string& p : log.paths) n += 2 * p.capacity();
  return n;
}

bool BlameChunks::walking() const noexcept { return kept_ && kept_->walk; }

namespace {
BlameChunks& process_chunks() {
  static BlameChunks chunks;
  return chunks;
}
std::chrono::nanoseconds chunk_budget = kBlameChunkBudget;
}  // namespace

void set_blame_chunk_budget(std::chrono::nanoseconds budget) { chunk_budget = budget; }

Result<BlameChunk> blame_chunk(const std::string& path, const std::string& commit, const std::string& file_path,
                               std::uint64_t skip) {
  return process_chunks().chunk(path, commit, file_path, skip, chunk_budget);
}

namespace {
// The commits named, by id.
void write_commits(JsonWriter& w, const std::vector<CommitInfo>& commits) {
  w.key("commits");
  w.begin_object();
  for (const CommitInfo& c : commits) {
    w.key(c.id);
    w.begin_object();
    write_commit_fields(w, c);
    w.end_object();
  }
  w.end_object();
}
}  // namespace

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
  write_commits(w, b.commits);
  w.field("truncated", b.truncated);
  w.end_object();
}

void write_json(JsonWriter& w, const BlameChunk& c) {
  w.begin_object();
  w.key("ranges");
  w.begin_array();
  for (const BlameRange& r : c.ranges) {
    w.begin_object();
    w.field("first", r.first);
    w.field("count", r.count);
    w.field("commit", r.commit);
    w.field("line", r.line);
    w.field("path", r.path);
    w.end_object();
  }
  w.end_array();
  write_commits(w, c.commits);
  w.field("next", c.next);
  w.field("attributed", c.attributed);
  w.field("lines", c.lines);
  w.field("done", c.done);
  w.field("truncated", c.truncated);
  w.end_object();
}

}  // namespace vostrel
