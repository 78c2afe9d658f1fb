#include "core/commands/detail.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "core/commands/files.hpp"
#include "core/commands/line_staging.hpp"
#include "core/git/attributes.hpp"
#include "core/git/index_entry.hpp"
#include <git2/sys/repository.h>
#include "core/git/similarity.hpp"
#include "core/text.hpp"

namespace vostrel {
namespace {

using git::libgit2_failure;
using git::oid_hex;

constexpr std::size_t kMaxFiles = 4000;
constexpr std::size_t kMaxHunks = 300;
constexpr std::size_t kMaxHunkLines = 2000;

constexpr std::string_view kInvalidCommitId = "invalid commit id";
constexpr std::string_view kNoChangesForPath = "no changes found for path: ";
constexpr std::string_view kNoDiffForPath = "no diff available for this path";
constexpr std::string_view kNulInFilePath = "file path contains a NUL character";

Result<void> find_renames_and_copies(git_diff* diff) {
  git_diff_find_options opts;
  git_diff_find_init_options(&opts, GIT_DIFF_FIND_OPTIONS_VERSION);
  opts.flags = GIT_DIFF_FIND_RENAMES | GIT_DIFF_FIND_COPIES;
  // libgit2's own measure with the same score for every pair, found faster.
  git::SimilarityMetric metric;
  opts.metric = metric.get();
  return git::check(git_diff_find_similar(diff, &opts));
}

std::optional<std::string> file_path(const git_diff_file& f) {
  if (f.path == nullptr) return std::nullopt;
  return lossy_utf8(f.path);
}

std::string_view status_label(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED: return "added";
    case GIT_DELTA_DELETED: return "deleted";
    case GIT_DELTA_RENAMED: return "renamed";
    case GIT_DELTA_COPIED: return "copied";
    case GIT_DELTA_TYPECHANGE: return "typechange";
    default: return "modified";
  }
}

// Everything after the first line break, without the line breaks that
// directly follow it.
std::string message_body(const char* message) {
  const auto text = strict_utf8(message);
  if (!text) return {};
  const std::size_t nl = text->find('\n');
  if (nl == std::string::npos) return {};
  const std::size_t start = text->find_first_not_of('\n', nl);
  return start == std::string::npos ? std::string() : text->substr(start);
}

// The page's origin for a line of a hunk, or nothing when the line is left out.
std::optional<char> line_origin(char origin) {
  switch (origin) {
    case GIT_DIFF_LINE_ADDITION: return '+';
    case GIT_DIFF_LINE_DELETION: return '-';
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL:
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR:
    case GIT_DIFF_LINE_BINARY: return std::nullopt;
    default: return ' ';
  }
}

Result<std::vector<FileChange>> file_changes(git_diff* diff, bool& truncated) {
  const std::size_t n = git_diff_num_deltas(diff);
  std::vector<FileChange> files;
  files.reserve(std::min(n, kMaxFiles));
  for (std::size_t d = 0; d < n; ++d) {
    if (d == kMaxFiles) {
      truncated = true;
      break;
    }
    auto patch = git::make<git::Patch>(git_patch_from_diff, diff, d);
    if (!patch) return fail(std::move(patch.error()));
    if (!*patch) continue;  // unmodified entries have no patch
    const git_diff_delta* delta = git_patch_get_delta(patch->get());

    FileChange f;
    auto old_path = file_path(delta->old_file);
    auto new_path = file_path(delta->new_file);
    if (old_path && old_path != new_path) f.old_path = old_path;
    if (new_path) {
      f.path = std::move(*new_path);
    } else if (old_path) {
      f.path = std::move(*old_path);
    }
    f.binary = (delta->flags & GIT_DIFF_FLAG_BINARY) != 0;
    std::size_t added = 0;
    std::size_t deleted = 0;
    if (git_patch_line_stats(nullptr, &added, &deleted, patch->get()) < 0) return libgit2_failure();
    f.additions = added;
    f.deletions = deleted;
    f.status = status_label(delta->status);
    files.push_back(std::move(f));
  }
  return files;
}

Result<std::vector<DiffLine>> hunk_lines(git_patch* patch, std::size_t hunk, std::size_t count, bool& truncated) {
  std::vector<DiffLine> lines;
  lines.reserve(std::min(count, kMaxHunkLines));
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_line* line = nullptr;
    if (git_patch_get_line_in_hunk(&line, patch, hunk, i) < 0) return libgit2_failure();
    if (const auto origin = line_origin(line->origin)) {
      std::string_view bytes(line->content, line->content_len);
      while (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
      lines.push_back(DiffLine{std::string(1, *origin), lossy_utf8(bytes)});
    }
    // Counted while lines remain, so a full hunk followed only by a
    // no-newline marker also reads as cut.
    if (i + 1 < count && lines.size() == kMaxHunkLines) {
      truncated = true;
      break;
    }
  }
  return lines;
}

Result<std::vector<DiffHunk>> patch_hunks(git_patch* patch, bool& truncated) {
  const std::size_t h = git_patch_num_hunks(patch);
  std::vector<DiffHunk> hunks;
  hunks.reserve(std::min(h, kMaxHunks));
  for (std::size_t k = 0; k < h; ++k) {
    if (k == kMaxHunks) {
      truncated = true;
      break;
    }
    const git_diff_hunk* hunk = nullptr;
    std::size_t count = 0;
    if (git_patch_get_hunk(&hunk, &count, patch, k) < 0) return libgit2_failure();
    DiffHunk out;
    const std::string header = lossy_utf8(std::string_view(hunk->header, hunk->header_len));
    out.header = std::string(trim_trailing_white_space(header));
    out.old_start = static_cast<std::uint32_t>(hunk->old_start);
    out.old_lines = static_cast<std::uint32_t>(hunk->old_lines);
    out.new_start = static_cast<std::uint32_t>(hunk->new_start);
    out.new_lines = static_cast<std::uint32_t>(hunk->new_lines);
    auto lines = hunk_lines(patch, k, count, truncated);
    if (!lines) return fail(std::move(lines.error()));
    out.lines = std::move(*lines);
    hunks.push_back(std::move(out));
  }
  return hunks;
}

}  // namespace

// Full ids of either case only in effect: a shorter string is read as the id
// padded with zeros, which the exact lookup then fails to find.
Result<git::Commit> lookup_commit(git_repository* repo, const std::string& id) {
  git_oid oid;
  if (id.empty() || id.size() > GIT_OID_HEXSZ || !git::succeeded(git_oid_fromstrn(&oid, id.data(), id.size()))) {
    return fail(std::string(kInvalidCommitId));
  }
  return git::make<git::Commit>(git_commit_lookup, repo, &oid);
}

namespace {

// Collects, below `prefix`, the paths whose entries differ between two trees:
// a tree that is the same object on both sides is skipped without being read,
// a tree on both sides that differs is compared inside, and any other
// difference is one path (which, read as a literal path list, also covers
// everything below it). The list may hold more than libgit2 reports, never
// less, since libgit2 reports only entries that differ.
Result<void> changed_paths(git_repository* repo, const git_tree* old_tree, const git_tree* new_tree,
                           std::string& prefix, std::vector<std::string>& out) {
  const std::size_t old_count = git_tree_entrycount(old_tree);
  const std::size_t new_count = git_tree_entrycount(new_tree);
  for (std::size_t i = 0; i < old_count; ++i) {
    const git_tree_entry* o = git_tree_entry_byindex(old_tree, i);
    if (git_tree_entry_byname(new_tree, git_tree_entry_name(o)) == nullptr) {
      out.push_back(prefix + git_tree_entry_name(o));
    }
  }
  for (std::size_t i = 0; i < new_count; ++i) {
    const git_tree_entry* n = git_tree_entry_byindex(new_tree, i);
    const char* name = git_tree_entry_name(n);
    const git_tree_entry* o = git_tree_entry_byname(old_tree, name);
    if (o != nullptr && git_tree_entry_filemode_raw(o) == git_tree_entry_filemode_raw(n) &&
        git_oid_equal(git_tree_entry_id(o), git_tree_entry_id(n))) {
      continue;
    }
    if (o == nullptr || git_tree_entry_type(o) != GIT_OBJECT_TREE || git_tree_entry_type(n) != GIT_OBJECT_TREE) {
      out.push_back(prefix + name);
      continue;
    }
    auto old_sub = git::make<git::Tree>(git_tree_lookup, repo, git_tree_entry_id(o));
    if (!old_sub) return fail(std::move(old_sub.error()));
    auto new_sub = git::make<git::Tree>(git_tree_lookup, repo, git_tree_entry_id(n));
    if (!new_sub) return fail(std::move(new_sub.error()));
    const std::size_t mark = prefix.size();
    prefix.append(name).push_back('/');
    auto inner = changed_paths(repo, old_sub->get(), new_sub->get(), prefix, out);
    prefix.resize(mark);
    if (!inner) return inner;
  }
  return {};
}

}  // namespace

Result<git::Diff> first_parent_diff(git_repository* repo, git_commit* commit, const git_diff_options* options) {
  auto made_tree = git::make<git::Tree>(git_commit_tree, commit);
  if (!made_tree) return fail(std::move(made_tree.error()));
  const git::Tree new_tree = std::move(*made_tree);

  git::Tree old_tree;
  if (git_commit_parentcount(commit) > 0) {
    auto parent = git::make<git::Commit>(git_commit_parent, commit, 0U);
    if (!parent) return fail(std::move(parent.error()));
    auto parent_tree = git::make<git::Tree>(git_commit_tree, parent->get());
    if (!parent_tree) return fail(std::move(parent_tree.error()));
    old_tree = std::move(*parent_tree);
  }

  // Without options, libgit2 would read every subtree of both sides, changed
  // or not. Its answer is the same when it is limited, as a literal path
  // list, to the paths found changed by comparing the trees first, which
  // skips every subtree that is the same object on both sides.
  git_diff_options narrowed;
  std::vector<std::string> paths;
  std::vector<char*> path_pointers;
  if (options == nullptr && old_tree) {
    std::string prefix;
    auto found = changed_paths(repo, old_tree.get(), new_tree.get(), prefix, paths);
    if (!found) return fail(std::move(found.error()));
    // An empty entry matches no path; an empty list would match them all.
    if (paths.empty()) paths.emplace_back();
    path_pointers.reserve(paths.size());
    for (std::string& p : paths) path_pointers.push_back(p.data());
    git_diff_init_options(&narrowed, GIT_DIFF_OPTIONS_VERSION);
    narrowed.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    narrowed.pathspec.strings = path_pointers.data();
    narrowed.pathspec.count = path_pointers.size();
    options = &narrowed;
  }

  return git::make<git::Diff>(git_diff_tree_to_tree, repo, old_tree.get(), new_tree.get(), options);
}

namespace {

struct FileList {
  std::vector<FileChange> files;
  bool truncated = false;
};

// The whole commit against its first parent, renames and copies paired: the
// comparison commit_detail lists.
Result<git::Diff> paired_first_parent_diff(git_repository* repo, git_commit* commit) {
  auto diff = first_parent_diff(repo, commit, nullptr);
  if (!diff) return fail(std::move(diff.error()));
  if (auto found = find_renames_and_copies(diff->get()); !found) return fail(std::move(found.error()));
  return diff;
}

Result<FileList> list_files(git_repository* repo, git_commit* commit) {
  auto diff = paired_first_parent_diff(repo, commit);
  if (!diff) return fail(std::move(diff.error()));
  FileList list;
  auto files = file_changes(diff->get(), list.truncated);
  if (!files) return fail(std::move(files.error()));
  list.files = std::move(*files);
  return list;
}

// The index of the delta that renames or copies a file to `file_path`.
std::optional<std::size_t> pairing_to(git_diff* diff, const std::string& file_path) {
  const std::size_t n = git_diff_num_deltas(diff);
  for (std::size_t d = 0; d < n; ++d) {
    const git_diff_delta* delta = git_diff_get_delta(diff, d);
    if ((delta->status == GIT_DELTA_RENAMED || delta->status == GIT_DELTA_COPIED) &&
        delta->new_file.path != nullptr && file_path == delta->new_file.path) {
      return d;
    }
  }
  return std::nullopt;
}

// Whether detection on the whole commit can pair the file added at
// `file_path`; false only when it certainly cannot. A target is paired at all
// when its best score against the sources (every delta that is not an added
// file) reaches the threshold; other targets only decide which source and
// whether it reads as a rename or a copy. So the file may be tried first as
// the one target among all the sources, which spares the signatures of every
// other added file (a commit adding thousands of files and changing a few).
// The try pays only when added files outnumber the sources: otherwise it
// would cost more than half of the whole detection it might spare.
Result<bool> may_be_paired(git_repository* repo, git_commit* commit, git_diff* whole, const std::string& file_path) {
  std::vector<std::string> paths;
  std::size_t added = 0;
  const std::size_t n = git_diff_num_deltas(whole);
  for (std::size_t d = 0; d < n; ++d) {
    const git_diff_delta* delta = git_diff_get_delta(whole, d);
    if (delta->status == GIT_DELTA_ADDED) {
      ++added;
    } else if (delta->old_file.path != nullptr) {
      paths.emplace_back(delta->old_file.path);
    }
  }
  if (paths.empty()) return false;  // nothing to pair with
  if (added <= paths.size()) return true;
  paths.push_back(file_path);
  std::vector<char*> path_pointers;
  path_pointers.reserve(paths.size());
  for (std::string& p : paths) path_pointers.push_back(p.data());
  git_diff_options opts;
  git_diff_init_options(&opts, GIT_DIFF_OPTIONS_VERSION);
  opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  opts.pathspec.strings = path_pointers.data();
  opts.pathspec.count = path_pointers.size();
  auto alone = first_parent_diff(repo, commit, &opts);
  if (!alone) return fail(std::move(alone.error()));
  // A source's path that is now a directory brings the added files below it:
  // then the file is not alone, and only the whole commit can tell.
  const std::size_t m = git_diff_num_deltas(alone->get());
  for (std::size_t d = 0; d < m; ++d) {
    const git_diff_delta* delta = git_diff_get_delta(alone->get(), d);
    if (delta->status == GIT_DELTA_ADDED && file_path != delta->new_file.path) return true;
  }
  if (auto found = find_renames_and_copies(alone->get()); !found) return fail(std::move(found.error()));
  return pairing_to(alone->get(), file_path).has_value();
}

// A delta of the whole commit's comparison, which owns it.
struct PairedDelta {
  git::Diff diff;
  std::size_t index = 0;
};

Result<std::optional<PairedDelta>> paired_in_whole(git_repository* repo, git_commit* commit,
                                                   const std::string& file_path);

// For a narrowed diff whose first delta adds exactly `file_path`: the delta of
// the whole commit's comparison, made as commit_detail makes it, that renames
// or copies a file to that path. Nothing when the path is not paired there,
// or when the first delta is anything else (pairing only ever turns an added
// file into a target).
Result<std::optional<PairedDelta>> paired_delta(git_repository* repo, git_commit* commit, git_diff* narrowed,
                                                const std::string& file_path) {
  const git_diff_delta* first = git_diff_get_delta(narrowed, 0);
  if (first->status != GIT_DELTA_ADDED || first->new_file.path == nullptr || file_path != first->new_file.path) {
    return std::nullopt;
  }
  return paired_in_whole(repo, commit, file_path);
}

// The delta of the whole commit's comparison, made as commit_detail makes it,
// that renames or copies a file to `file_path`, if any.
Result<std::optional<PairedDelta>> paired_in_whole(git_repository* repo, git_commit* commit,
                                                   const std::string& file_path) {
  auto whole = first_parent_diff(repo, commit, nullptr);
  if (!whole) return fail(std::move(whole.error()));
  auto may = may_be_paired(repo, commit, whole->get(), file_path);
  if (!may) return fail(std::move(may.error()));
  if (!*may) return std::nullopt;
  if (auto found = find_renames_and_copies(whole->get()); !found) return fail(std::move(found.error()));
  if (const auto d = pairing_to(whole->get(), file_path)) {
    return std::optional<PairedDelta>(PairedDelta{std::move(*whole), *d});
  }
  return std::nullopt;
}

// The same list made on a bare view of the repository, when no attribute
// file can apply to a path whose patch is made (unless `unchecked`); nothing
// when that cannot be shown or any step fails, and the caller then takes the
// plain way, which also gives the failure its usual text.
std::optional<FileList> list_files_on_view(git_repository* repo, const git_oid* id, bool unchecked) {
  if (!unchecked && !git::no_path_independent_attributes(repo)) return std::nullopt;
  auto view = git::open_bare_view(repo);
  if (!view) return std::nullopt;
  auto commit = git::make<git::Commit>(git_commit_lookup, view->get(), id);
  if (!commit) return std::nullopt;
  auto diff = paired_first_parent_diff(view->get(), commit->get());
  if (!diff) return std::nullopt;
  if (!unchecked) {
    git::WorkTreeAttributes work_tree(git_repository_workdir(repo));
    const std::size_t patched = std::min(git_diff_num_deltas(diff->get()), kMaxFiles);
    for (std::size_t d = 0; d < patched; ++d) {
      const git_diff_delta* delta = git_diff_get_delta(diff->get(), d);
      const char* old_path = delta->old_file.path;
      const char* new_path = delta->new_file.path;
      if (old_path != nullptr && !work_tree.none_apply(old_path)) return std::nullopt;
      if (new_path != nullptr && (old_path == nullptr || std::strcmp(old_path, new_path) != 0) &&
          !work_tree.none_apply(new_path)) {
        return std::nullopt;
      }
    }
  }
  FileList list;
  auto files = file_changes(diff->get(), list.truncated);
  if (!files) return std::nullopt;
  list.files = std::move(*files);
  return list;
}

}  // namespace

Result<std::optional<Pairing>> pairing_of(git_repository* repo, git_commit* commit, const std::string& file_path) {
  auto paired = paired_in_whole(repo, commit, file_path);
  if (!paired) return fail(std::move(paired.error()));
  if (!*paired) return std::nullopt;
  const git_diff_delta* delta = git_diff_get_delta((*paired)->diff.get(), (*paired)->index);
  return Pairing{delta->old_file.path, delta->status == GIT_DELTA_COPIED};
}

Result<CommitDetail> commit_detail(const std::string& path, const std::string& id) {
  return commit_detail(path, id, DetailRoute::automatic, nullptr);
}

Result<CommitDetail> commit_detail(const std::string& path, const std::string& id, DetailRoute route,
                                   bool* used_view) {
  const git::UnverifiedReads unverified;  // reads only, as git does
  const git::CachedBlobs cached;
  auto opened = git::discover_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();
  auto commit = lookup_commit(repo, id);
  if (!commit) return fail(std::move(commit.error()));
  git_commit* c = commit->get();

  std::optional<FileList> list;
  // Without a work tree the lookups of attributes never leave memory.
  if (route != DetailRoute::plain && !git_repository_is_bare(repo)) {
    list = list_files_on_view(repo, git_commit_id(c), route == DetailRoute::view_unchecked);
  }
  if (used_view != nullptr) *used_view = list.has_value();
  if (!list) {
    auto plain = list_files(repo, c);
    if (!plain) return fail(std::move(plain.error()));
    list = std::move(*plain);
  }

  CommitDetail d;
  d.files = std::move(list->files);
  d.truncated = list->truncated;

  const git_signature* author = git_commit_author(c);
  const git_signature* committer = git_commit_committer(c);
  d.author = strict_utf8(author->name).value_or(std::string(kUnknownName));
  d.email = strict_utf8(author->email).value_or(std::string());
  d.time = author->when.time;
  d.committer = strict_utf8(committer->name).value_or(std::string(kUnknownName));
  d.committer_email = strict_utf8(committer->email).value_or(std::string());
  d.commit_time = committer->when.time;
  d.body = message_body(git_commit_message(c));
  d.id = oid_hex(git_commit_id(c));
  d.summary = strict_utf8(git_commit_summary(c)).value_or(std::string(kNoMessage));
  const unsigned parents = git_commit_parentcount(c);
  d.parents.reserve(parents);
  for (unsigned i = 0; i < parents; ++i) d.parents.push_back(oid_hex(git_commit_parent_id(c, i)));
  return d;
}

namespace {

// A file's diff record from one delta of `diff`.
// Diff options that match `path` literally, as the file or directory of that
// name: a file named like a wildcard pattern must not select other files.
// `spec` holds the pattern list's one entry and must outlive the options.
git_diff_options literal_path_options(const std::string& path, char*& spec) {
  git_diff_options opts;
  git_diff_init_options(&opts, GIT_DIFF_OPTIONS_VERSION);
  opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  spec = const_cast<char*>(path.c_str());
  opts.pathspec.strings = &spec;
  opts.pathspec.count = 1;
  return opts;
}

Result<FileDiff> file_diff_of_patch(git_patch* patch, const std::string& file_path) {
  const git_diff_delta* delta = git_patch_get_delta(patch);
  FileDiff out;
  out.binary = (delta->flags & GIT_DIFF_FLAG_BINARY) != 0;
  out.path = delta->new_file.path != nullptr ? lossy_utf8(delta->new_file.path) : file_path;
  if (delta->old_file.path != nullptr) {
    std::string old_path = lossy_utf8(delta->old_file.path);
    if (old_path != out.path) out.old_path = std::move(old_path);
  }
  if (out.binary) return out;
  auto hunks = patch_hunks(patch, out.truncated);
  if (!hunks) return fail(std::move(hunks.error()));
  out.hunks = std::move(*hunks);
  return out;
}

Result<FileDiff> file_diff_of(git_diff* diff, std::size_t index, const std::string& file_path) {
  auto patch = git::make<git::Patch>(git_patch_from_diff, diff, index);
  if (!patch) return fail(std::move(patch.error()));
  if (!*patch) return fail(std::string(kNoDiffForPath));
  return file_diff_of_patch(patch->get(), file_path);
}

// A file in conflict as it is in the work tree, against our side of the
// merge: its conflict markers show as added lines. Nothing when there is
// no side of ours or no regular file to read.
Result<std::optional<FileDiff>> conflict_diff(git_repository* repo, const git_index_entry* ours,
                                              const std::string& file_path) {
  const char* workdir = git_repository_workdir(repo);
  if (ours == nullptr || workdir == nullptr) return std::nullopt;
  const std::string on_disk = std::string(workdir) + file_path;
  struct stat st{};
  if (::lstat(on_disk.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxDiffBlobSize) {
    FileDiff big;
    big.path = file_path;
    big.binary = true;
    return big;
  }
  std::ifstream in(on_disk, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return std::nullopt;
  auto blob = git::make<git::Blob>(git_blob_lookup, repo, &ours->id);
  if (!blob) return fail(std::move(blob.error()));
  git_diff_options opts;
  git_diff_init_options(&opts, GIT_DIFF_OPTIONS_VERSION);
  auto patch = git::make<git::Patch>(git_patch_from_blob_and_buffer, blob->get(), file_path.c_str(), text.data(),
                                     text.size(), file_path.c_str(), &opts);
  if (!patch) return fail(std::move(patch.error()));
  if (!*patch) return std::nullopt;
  auto out = file_diff_of_patch(patch->get(), file_path);
  if (!out) return fail(std::move(out.error()));
  return std::optional<FileDiff>(std::move(*out));
}

// The index against HEAD's tree (none while HEAD is unborn), or the work
// tree against the index with untracked files whole.
Result<git::Diff> worktree_side(git_repository* repo, git_index* index, bool staged, git_diff_options* opts) {
  if (!staged) {
    opts->flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_SHOW_UNTRACKED_CONTENT | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
    return git::make<git::Diff>(git_diff_index_to_workdir, repo, index, opts);
  }
  auto head = git::head_reference(repo);
  if (!head) return fail(std::move(head.error()));
  git::Tree tree;
  if (*head) {
    auto peeled = git::peel<git::Tree>((*head)->get());
    if (!peeled) return fail(std::move(peeled.error()));
    tree = std::move(*peeled);
  }
  return git::make<git::Diff>(git_diff_tree_to_index, repo, tree.get(), index, opts);
}

}  // namespace

Result<FileDiff> diff_file(const std::string& path, const std::string& commit_id, const std::string& file_path_text) {
  const git::UnverifiedReads unverified;  // reads only, as git does
  const git::CachedBlobs cached;  // rename detection's reads serve the patch of a renamed file
  auto opened = git::discover_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();
  auto commit = lookup_commit(repo, commit_id);
  if (!commit) return fail(std::move(commit.error()));

  if (file_path_text.find('\0') != std::string::npos) return fail(std::string(kNulInFilePath));
  char* spec = nullptr;
  git_diff_options opts = literal_path_options(file_path_text, spec);
  auto diff = first_parent_diff(repo, commit->get(), &opts);
  if (!diff) return fail(std::move(diff.error()));
  if (auto found = find_renames_and_copies(diff->get()); !found) return fail(std::move(found.error()));
  if (git_diff_num_deltas(diff->get()) == 0) return fail(std::string(kNoChangesForPath) + file_path_text);

  // Narrowed to one path, rename detection never sees the other side of a
  // rename or copy, so a file added here may be one that commit_detail pairs.
  // Only then is the whole commit compared as commit_detail compares it, and
  // the file's patch made from that comparison when the file is paired there.
  git::Diff chosen = std::move(*diff);
  std::size_t index = 0;
  auto paired = paired_delta(repo, commit->get(), chosen.get(), file_path_text);
  if (!paired) return fail(std::move(paired.error()));
  if (*paired) {
    chosen = std::move((*paired)->diff);
    index = (*paired)->index;
  }

  return file_diff_of(chosen.get(), index, file_path_text);
}

namespace {

// A tracked file's change made without libgit2 reading the whole index: its
// entry read straight from the index file, against HEAD's file (staged) or
// the work tree's (unstaged). Only a plain change of a regular file is made
// so; anything else (a file new or gone on either side, only its mode
// changed, in conflict, an index this reader leaves alone) is nothing here
// and worktree_diff_in makes it as before.
//
// libgit2 reads the whole index for attributes too (a .gitattributes missing
// from the work tree is looked for in the index, as git does), so the
// repository handle given here, used for nothing else, gets an empty index
// of its own; a .gitattributes on the file's path that is in the index but
// not in the work tree leaves the change to the plain way.
std::optional<FileDiff> quick_worktree_diff(git_repository* repo, const std::string& file_path, bool staged) {
  std::vector<std::string> paths{file_path};
  const std::string root(git_repository_workdir(repo));
  for (std::size_t slash = 0;; ++slash) {
    const std::string attributes = file_path.substr(0, slash) + ".gitattributes";
    struct stat st{};
    if (::lstat((root + attributes).c_str(), &st) != 0) paths.push_back(attributes);
    slash = file_path.find('/', slash);
    if (slash == std::string::npos) break;
  }
  const auto entries = git::read_index_entries(std::string(git_repository_path(repo)) + "index", paths);
  if (!entries || std::any_of(entries->begin() + 1, entries->end(), [](const git::IndexEntry& e) { return e.present; })) {
    return std::nullopt;
  }
  const git::IndexEntry* entry = &entries->front();
  const auto regular = [](std::uint32_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE; };
  if (!entry->present || !regular(entry->mode)) return std::nullopt;
  auto empty = git::make<git::Index>(git_index_new);
  if (!empty) return std::nullopt;
  git_repository_set_index(repo, empty->get());
  const std::string entry_id = git::oid_hex(&entry->id);
  auto in_index = git::make<git::Blob>(git_blob_lookup, repo, &entry->id);
  if (!in_index) return std::nullopt;
  git_diff_options opts;
  git_diff_init_options(&opts, GIT_DIFF_OPTIONS_VERSION);
  std::string version;
  git_patch* raw = nullptr;
  int made = -1;
  // Kept until the patch is made from it.
  std::optional<FileSide> on_disk;
  if (staged) {
    auto head = git::head_reference(repo);
    if (!head || !*head) return std::nullopt;
    auto tree = git::peel<git::Tree>((**head).get());
    if (!tree) return std::nullopt;
    git_tree_entry* found = nullptr;
    if (git_tree_entry_bypath(&found, tree->get(), file_path.c_str()) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    const git::TreeEntry in_head(found);
    const git_oid* head_id = git_tree_entry_id(in_head.get());
    if (!regular(static_cast<std::uint32_t>(git_tree_entry_filemode(in_head.get()))) || git_oid_equal(head_id, &entry->id) != 0) {
      return std::nullopt;
    }
    auto old_blob = git::make<git::Blob>(git_blob_lookup, repo, head_id);
    if (!old_blob) return std::nullopt;
    version = git::oid_hex(head_id) + ":" + entry_id;
    made = git_patch_from_blobs(&raw, old_blob->get(), file_path.c_str(), in_index->get(), file_path.c_str(), &opts);
  } else {
    auto side = work_tree_side(repo, file_path);
    if (!side || !side->content || !side->regular || side->id == entry_id) return std::nullopt;
    on_disk = std::move(*side);
    version = entry_id + ":" + on_disk->id;
    made = git_patch_from_blob_and_buffer(&raw, in_index->get(), file_path.c_str(), on_disk->content->data(),
                                          on_disk->content->size(), file_path.c_str(), &opts);
  }
  const git::Patch patch(raw);
  if (made < 0 || !patch) {
    git_error_clear();
    return std::nullopt;
  }
  auto out = file_diff_of_patch(patch.get(), file_path);
  if (!out) return std::nullopt;
  out->version = std::move(version);
  return std::move(*out);
}

}  // namespace

Result<FileDiff> worktree_diff(const std::string& path, const std::string& file_path, bool staged) {
  auto opened = git::open_work_tree_repository(path);
  if (!opened) return fail(std::move(opened.error()));
  git_repository* repo = opened->get();
  if (file_path.find('\0') != std::string::npos) return fail(std::string(kNulInFilePath));
  if (auto quick = quick_worktree_diff(repo, file_path, staged)) return std::move(*quick);
  // The quick way left its handle with an empty index: the plain way reads
  // through a handle of its own.
  auto plain = git::open_work_tree_repository(path);
  if (!plain) return fail(std::move(plain.error()));
  return plain_worktree_diff(plain->get(), file_path, staged);
}

Result<FileDiff> plain_worktree_diff(git_repository* repo, const std::string& file_path, bool staged) {
  auto index = git::make<git::Index>(git_repository_index, repo);
  if (!index) return fail(std::move(index.error()));
  return worktree_diff_in(repo, index->get(), file_path, staged);
}

Result<FileDiff> worktree_diff_in(git_repository* repo, git_index* index, const std::string& file_path, bool staged) {
  if (git_index_has_conflicts(index) != 0) {
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    if (git::succeeded(git_index_conflict_get(&ancestor, &ours, &theirs, index, file_path.c_str()))) {
      if (!staged) {
        auto shown = conflict_diff(repo, ours, file_path);
        if (!shown) return fail(std::move(shown.error()));
        if (*shown) return std::move(**shown);
      }
      return fail(quoted_path(file_path) + " is in conflict; resolve it, then stage it");
    }
  }

  char* spec = nullptr;
  git_diff_options opts = literal_path_options(file_path, spec);
  auto diff = worktree_side(repo, index, staged, &opts);
  if (!diff) return fail(std::move(diff.error()));
  if (git_diff_num_deltas(diff->get()) == 0) return fail(std::string(kNoChangesForPath) + file_path);
  const auto with_version = [&](Result<FileDiff> shown) -> Result<FileDiff> {
    if (!shown) return shown;
    auto version = shown_version(repo, index, file_path, staged);
    if (!version) return fail(std::move(version.error()));
    shown->version = std::move(*version);
    return shown;
  };

  // A staged file added here may be the other side of a rename, which only
  // the whole comparison can see (as `git diff --cached -M` pairs it).
  const git_diff_delta* first = git_diff_get_delta(diff->get(), 0);
  if (staged && first->status == GIT_DELTA_ADDED && first->new_file.path != nullptr && file_path == first->new_file.path) {
    git_diff_options whole_opts;
    git_diff_init_options(&whole_opts, GIT_DIFF_OPTIONS_VERSION);
    auto whole = worktree_side(repo, index, true, &whole_opts);
    if (!whole) return fail(std::move(whole.error()));
    git_diff_find_options find;
    git_diff_find_options_init(&find, GIT_DIFF_FIND_OPTIONS_VERSION);
    find.flags = GIT_DIFF_FIND_RENAMES;
    if (auto found = git::check(git_diff_find_similar(whole->get(), &find)); !found) return fail(std::move(found.error()));
    if (const auto d = pairing_to(whole->get(), file_path)) return with_version(file_diff_of(whole->get(), *d, file_path));
  }
  return with_version(file_diff_of(diff->get(), 0, file_path));
}

void write_json(JsonWriter& w, const FileChange& f) {
  w.begin_object();
  w.field("path", f.path);
  w.field("old_path", f.old_path);
  w.field("status", f.status);
  w.field("additions", f.additions);
  w.field("deletions", f.deletions);
  w.field("binary", f.binary);
  w.end_object();
}

void write_json(JsonWriter& w, const CommitDetail& d) {
  w.begin_object();
  w.field("id", d.id);
  w.field("author", d.author);
  w.field("email", d.email);
  w.field("time", d.time);
  w.field("committer", d.committer);
  w.field("committer_email", d.committer_email);
  w.field("commit_time", d.commit_time);
  w.field("summary", d.summary);
  w.field("body", d.body);
  w.field("parents", d.parents);
  w.key("files");
  w.begin_array();
  for (const auto& f : d.files) write_json(w, f);
  w.end_array();
  w.field("truncated", d.truncated);
  w.end_object();
}

void write_json(JsonWriter& w, const DiffLine& l) {
  w.begin_object();
  w.field("origin", l.origin);
  w.field("content", l.content);
  w.end_object();
}

void write_json(JsonWriter& w, const DiffHunk& h) {
  w.begin_object();
  w.field("header", h.header);
  w.field("old_start", h.old_start);
  w.field("old_lines", h.old_lines);
  w.field("new_start", h.new_start);
  w.field("new_lines", h.new_lines);
  w.key("lines");
  w.begin_array();
  for (const auto& l : h.lines) write_json(w, l);
  w.end_array();
  w.end_object();
}

void write_json(JsonWriter& w, const FileDiff& d) {
  w.begin_object();
  w.field("path", d.path);
  w.field("old_path", d.old_path);
  w.field("binary", d.binary);
  w.key("hunks");
  w.begin_array();
  for (const auto& h : d.hunks) write_json(w, h);
  w.end_array();
  w.field("truncated", d.truncated);
  if (d.version) w.field("version", *d.version);
  w.end_object();
}

}  // namespace vostrel
